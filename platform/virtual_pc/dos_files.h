// DOS file handles on a mounted host folder: INT 21h functions 3Ch (create), 3Dh (open), 3Eh
// (close), 3Fh (read) and 40h (write).
//
// The folder stands for the current directory of drive C:. A name is a relative DOS path: its
// components, split at '\' or '/', are matched case-insensitively against the host entries, as DOS
// matches names (an exact spelling wins when the host has several). A name with a drive, a ".."
// component, a leading '\' or '/', or a folder on its way that a symbolic link leads outside is
// refused as a missing file or path. The file itself may be the user's symbolic link to a plain
// file anywhere, but only to read: writing through a link goes no further than the folder, so the
// program changes nothing outside it. Only plain files open, checked on the open descriptor.
//
// The process handle table has 20 entries, as DOS's default; handles 0-4 are the preset devices
// (standard input, output, error, auxiliary, printer) and files get the lowest free handle from 5.
// Bytes move through the memory bus, so a read into the A000h window goes through the VGA.
//
// The disk has unlimited room unless a limit is set: then writes may add at most that many bytes
// to the files, and a write that would add more writes what fits and returns the smaller count
// without a failure, as DOS does on a full disk. Cutting a file (create, a write of 0 bytes) gives
// the room back.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/virtual_pc/dos_arena.h"
#include "platform/virtual_pc/memory.h"

namespace vpc {

// Why an open failed, in the host's terms. DOS hands its program only the error code; a host that
// wants to tell its user more reads the last open's record.
enum class OpenRefusal : uint8_t {
    none,
    no_such_file,
    no_such_folder,      // a folder on the way does not exist
    name_too_long,       // longer than DOS's 128-byte path buffer
    not_a_dos_name,      // a wildcard or another character DOS does not take
    outside_the_folder,  // a drive, a leading '\' or '/', or ".."
    link_leads_out,      // a symbolic link that leads out of the folder (a folder on the way, or a writer's)
    dangling_link,       // a symbolic link to nothing
    not_a_file,          // a directory, a pipe or a device
    not_readable,        // the host refused to open it (permissions)
    no_free_handle,
    bad_access_mode,
};

// Words for a refusal, to finish "cannot open X: ...".
const char* describe(OpenRefusal refusal);

struct OpenRecord {
    std::string name;            // as the program gave it
    std::filesystem::path path;  // the host entry it named, as far as it was found
    DosError error = DosError::none;
    OpenRefusal refusal = OpenRefusal::none;
    uint8_t access = 0;  // the access byte as DOS received it, sharing bits and all
    // What the program read through the handle (no DOS call here seeks): the file as the run
    // saw it, whatever it holds afterwards. A host judges these bytes, not the file.
    uint64_t size = 0;                // the file's length when it opened
    std::vector<uint8_t> bytes_read;  // in order, the first read_record_limit of them
    int read_error = 0;               // errno of a read the host refused, or 0
};

// DOS's standard output (function 09h, writes to handle 1): a stream the host gives, else the
// host's own standard output through C's stdio, so that a host without streams (the web page)
// carries no iostreams.
class StandardOutput {
public:
    explicit StandardOutput(std::ostream* stream) : stream_(stream) {}
    void write(const char* text, size_t length);

private:
    std::ostream* stream_;
};

class FileTable {
public:
    static constexpr uint16_t handle_count = 20;
    static constexpr uint16_t first_file_handle = 5;
    static constexpr uint16_t standard_input = 0;
    static constexpr uint16_t standard_output = 1;
    static constexpr uint16_t standard_error = 2;

    // Access modes, the low three bits of the access byte of 3Dh.
    static constexpr uint8_t access_mode_mask = 0x07;
    static constexpr uint8_t access_read = 0;
    static constexpr uint8_t access_write = 1;
    static constexpr uint8_t access_read_write = 2;

    // Attributes of 3Ch that make no normal file.
    static constexpr uint16_t attribute_volume = 0x08;
    static constexpr uint16_t attribute_directory = 0x10;

    FileTable(MemoryBus& bus, const std::filesystem::path& folder, StandardOutput& output);
    ~FileTable();
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    DosError open(const char* name, uint8_t access, uint16_t& handle);
    DosError create(const char* name, uint16_t attributes, uint16_t& handle);
    DosError close(uint16_t handle);
    DosError read(uint16_t handle, pc::FarAddress destination, uint16_t count, uint16_t& bytes_read);
    DosError write(uint16_t handle, pc::FarAddress source, uint16_t count, uint16_t& bytes_written);

    // Files open on handles 5 and up.
    int open_files() const;
    // Room left on the disk for files to grow, in bytes.
    static constexpr uint64_t unlimited_room = std::numeric_limits<uint64_t>::max();
    void set_free_bytes(uint64_t bytes) { free_bytes_ = bytes; }
    uint64_t free_bytes() const { return free_bytes_; }
    // The host path of a DOS name as open (or, with `for_create`, create) takes it. A path for
    // create may name a file that does not exist yet; its directory always exists.
    DosError resolve(const char* name, bool for_create, std::filesystem::path& path) const;

    // The last open (3Dh) the program asked for, refused or not (without what was read).
    const OpenRecord& last_open() const { return last_open_; }
    // Every open the program asked for, in order, with what was read through each (the first
    // open_record_limit opens; each keeps the first read_record_limit bytes read).
    static constexpr size_t open_record_limit = 64;
    static constexpr size_t read_record_limit = size_t{1} << 20;
    const std::vector<OpenRecord>& opens() const { return opens_; }
    // What an open of `name` for reading in `folder` would meet, without a machine: for a host
    // that wants to know before it starts one. Opens nothing.
    static OpenRecord check_open(const std::filesystem::path& folder, const char* name);

private:
    enum class Kind : uint8_t { closed, input, output, null_device, file };
    static constexpr size_t no_record = static_cast<size_t>(-1);
    struct Entry {
        Kind kind = Kind::closed;
        int fd = -1;
        uint8_t mode = access_read;
        size_t record = no_record;  // its open's index in opens_
    };

    // resolve() in a canonical `folder`, with the reason of a refusal.
    static DosError resolve_in(const std::filesystem::path& folder, const char* name, bool for_create,
                               std::filesystem::path& path, OpenRefusal& refusal);
    // What the last entry of a resolved name leads to: a plain file (its host path in `target`), or
    // the refusal. A link is followed wherever it leads for reading; for `writing` only into `folder`.
    static OpenRefusal final_entry(const std::filesystem::path& folder, const std::filesystem::path& path, bool writing,
                                   std::filesystem::path& target);
    // Opens the plain file `path` names with open(2) `flags` (O_CREAT makes a missing one), checked
    // again on the descriptor; `size` is its length before anything is cut.
    static OpenRefusal open_plain(const std::filesystem::path& folder, const std::filesystem::path& path, int flags,
                                  bool writing, int& fd, uint64_t& size);
    DosError open_file(const char* name, uint8_t access, uint16_t& handle, OpenRecord& record);
    DosError take_handle(int fd, uint8_t mode, uint16_t& handle);
    void give_room_back(uint64_t bytes);
    Entry* entry(uint16_t handle);

    MemoryBus& bus_;
    std::filesystem::path folder_;  // canonical
    StandardOutput& output_;
    std::array<Entry, handle_count> entries_{};
    OpenRecord last_open_;
    std::vector<OpenRecord> opens_;
    uint64_t free_bytes_ = unlimited_room;
};

}  // namespace vpc
