/*
 * Serves DOS file calls from a host folder, turning handles into host descriptors and DOS names
 * into host paths. An open or create first resolves the name one component at a time, then judges
 * the last entry, then opens it and checks the descriptor again, and at the end takes the lowest
 * free handle. Reads and writes look the handle up in the same table and move bytes between the
 * descriptor and the machine's memory bus. The open records and the count of free bytes are shared
 * state: open starts a record that later reads extend, while create and write adjust the room
 * left.
 */
#include "platform/virtual_pc/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace vpc {
namespace fs = std::filesystem;
namespace {

constexpr size_t longest_dos_path = 128;  // DOS's own limit, drive and terminator included

// Both spellings split a path, so "SAVE\GAME.DAT" and "SAVE/GAME.DAT" name the same entry.
bool separator(char c) { return c == '\\' || c == '/'; }

// Characters DOS does not take in a name; wildcards belong to the find functions, not to open.
bool forbidden(char c) {
    // Where char is signed, a byte from 0x80 up is negative and would pass for a control character
    // below; the cast lets such bytes through.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20) return true;
    for (char f : std::string("\"*?<>|+=;,[]:")) {
        if (c == f) return true;
    }
    return false;
}

// ASCII alone, whatever the locale: a byte from 0x80 up matches nothing but itself.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// The host entry in `dir` that a DOS component names: the exact spelling if there is one, else the
// first case-insensitive match in name order, so that the choice never depends on the host's order.
bool find_entry(const fs::path& dir, const std::string& component, std::string& found) {
    std::error_code ec;
    bool any = false;
    // A folder that cannot be listed ends the loop at once and counts as having no match; an error
    // midway leaves the best match so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!same_name(name, component)) continue;
        if (name == component) {
            found = name;
            return true;
        }
        // Plain byte order, in which capitals come first: for "Save.dat", with SAVE.DAT and
        // save.dat both there, SAVE.DAT is taken.
        if (!any || name < found) found = name;
        any = true;
    }
    return any;
}

// True when `path`, with every link followed, lies inside `folder` (canonical).
bool inside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    // Weakly canonical, so that a path whose tail does not exist yet can still be judged. A path
    // that cannot be resolved counts as outside.
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto f = folder.begin();
    auto r = real.begin();
    // Compared by whole components, not by characters: /data/game2 shares its first letters with
    // /data/game but is not inside it. The folder itself counts as inside.
    for (; f != folder.end(); ++f, ++r) {
        if (r == real.end() || *f != *r) return false;
    }
    return true;
}

// Follows links, so a link to a folder passes as a folder here; resolve_in judges separately where
// it leads. An error counts as no folder.
bool names_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new refusal has no words; the last
// return covers a value outside the enumeration.
const char* describe(OpenRefusal refusal) {
    switch (refusal) {
        case OpenRefusal::none: return "no refusal";
        case OpenRefusal::no_such_file: return "there is no such file (in any case)";
        case OpenRefusal::no_such_folder: return "a folder on its way does not exist";
        case OpenRefusal::name_too_long: return "the name is too long for DOS's 128-byte path buffer";
        case OpenRefusal::not_a_dos_name: return "it is no name DOS takes";
        case OpenRefusal::outside_the_folder: return "it lies outside the folder";
        case OpenRefusal::link_leads_out: return "it is a symbolic link that leads out of the folder";
        case OpenRefusal::dangling_link: return "it is a symbolic link to nothing";
        case OpenRefusal::not_a_file: return "it is not a plain file (a folder, a pipe or a device)";
        case OpenRefusal::not_readable: return "permission denied";
        case OpenRefusal::no_free_handle: return "all 20 file handles are in use";
        case OpenRefusal::bad_access_mode: return "the access mode is not one DOS knows";
    }
    return "unknown";
}

// Takes a counted length, so the text needs no terminator and may hold zero bytes. Each call
// flushes, so that output shows at once rather than waiting in a buffer.
void StandardOutput::write(const char* text, size_t length) {
    if (stream_ != nullptr) {
        stream_->write(text, static_cast<std::streamsize>(length));
        stream_->flush();
        return;
    }
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

FileTable::FileTable(MemoryBus& bus, const fs::path& folder, StandardOutput& output) : bus_(bus), output_(output) {
    std::error_code ec;
    // Made absolute, so that a later change of the process's working directory does not move it,
    // and freed of links, because inside() compares it with paths that have had theirs resolved.
    folder_ = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    entries_[standard_input] = {Kind::input, -1, access_read_write, no_record};
    entries_[standard_output] = {Kind::output, -1, access_read_write, no_record};
    entries_[standard_error] = {Kind::output, -1, access_read_write, no_record};
    entries_[3] = {Kind::null_device, -1, access_read_write, no_record};  // auxiliary
    entries_[4] = {Kind::null_device, -1, access_read_write, no_record};  // printer
}

FileTable::~FileTable() {
    for (Entry& e : entries_) {
        // The preset devices hold -1 and own no descriptor; an entry of kind file owns its own.
        if (e.kind == Kind::file) ::close(e.fd);
    }
}

DosError FileTable::resolve(const char* name, bool for_create, fs::path& path) const {
    OpenRefusal refusal = OpenRefusal::none;
    return resolve_in(folder_, name, for_create, path, refusal);
}

DosError FileTable::resolve_in(const fs::path& folder, const char* name, bool for_create, fs::path& path,
                               OpenRefusal& refusal) {
    // Sets the reason for the host and hands back the DOS error in one step, so that the two leave
    // together.
    auto refuse = [&](OpenRefusal why, DosError error) {
        refusal = why;
        return error;
    };
    if (name == nullptr) return refuse(OpenRefusal::no_such_file, DosError::file_not_found);
    std::string text;
    while (name[text.size()] != '\0') {
        // Lets 127 characters through and refuses at the 128th, which leaves one byte for the
        // terminator. Nothing past name[127] is ever looked at.
        if (text.size() + 1 >= longest_dos_path) return refuse(OpenRefusal::name_too_long, DosError::path_not_found);
        text.push_back(name[text.size()]);
    }
    if (text.empty()) return refuse(OpenRefusal::no_such_file, DosError::file_not_found);
    // Tested before the split, where the colon of "C:GAME.DAT" would be refused as a bad character
    // instead of as a way out of the folder.
    if (separator(text.front()) || (text.size() >= 2 && text[1] == ':'))
        return refuse(OpenRefusal::outside_the_folder, DosError::file_not_found);

    std::vector<std::string> components;
    std::string current;
    for (char c : text) {
        if (separator(c)) {
            components.push_back(current);
            current.clear();
        } else {
            if (forbidden(c)) return refuse(OpenRefusal::not_a_dos_name, DosError::file_not_found);
            current.push_back(c);
        }
    }
    // The piece after the last separator is always added, even when empty: "SAVE\" becomes "SAVE"
    // and "", and the empty one is refused below, as is the one between doubled separators.
    components.push_back(current);

    fs::path at = folder;
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string& c = components[i];
        bool last = i + 1 == components.size();
        if (c == "..") return refuse(OpenRefusal::outside_the_folder, DosError::file_not_found);
        if (c.empty()) return refuse(OpenRefusal::not_a_dos_name, DosError::file_not_found);
        // On the way "." stays in the same folder, so ".\GAME.DAT" is "GAME.DAT"; at the end it
        // would name a folder, not a file.
        if (c == ".") {
            if (last) return refuse(OpenRefusal::not_a_dos_name, DosError::file_not_found);
            continue;
        }
        std::string found;
        // An existing entry wins for create as well: creating "save.dat" reuses a host file
        // SAVE.DAT rather than putting a second spelling beside it.
        if (find_entry(at, c, found)) {
            at /= found;
            // Kept up to date at each step, so that a refusal further on still leaves the caller
            // the part that was found.
            path = at;
            if (!last && !names_directory(at)) return refuse(OpenRefusal::no_such_folder, DosError::path_not_found);
        } else if (last && for_create) {
            // The one component that may be missing. It keeps the program's spelling, and its
            // folder was found and checked in the rounds before.
            at /= c;
        } else {
            path = at / c;
            return last ? refuse(OpenRefusal::no_such_file, DosError::file_not_found)
                        : refuse(OpenRefusal::no_such_folder, DosError::path_not_found);
        }
        // Every entry before this one lies inside, so this one is a link that leads out. The last
        // entry is judged by what opens it (final_entry): reading may follow a link anywhere.
        if (!last && !inside(folder, at)) return refuse(OpenRefusal::link_leads_out, DosError::path_not_found);
    }
    // Needed for a new name, which the create branch adds to `at` alone.
    path = at;
    return DosError::none;
}

OpenRefusal FileTable::final_entry(const fs::path& folder, const fs::path& path, bool writing, fs::path& target) {
    // Set before any check, because open_plain opens this target when the entry is missing and
    // O_CREAT is given.
    target = path;
    struct stat entry {};
    // lstat looks at the entry itself; stat would follow a link and hide that there is one.
    if (::lstat(path.c_str(), &entry) != 0)
        return errno == ENOENT ? OpenRefusal::no_such_file : OpenRefusal::not_readable;
    if (S_ISLNK(entry.st_mode)) {
        std::error_code ec;
        fs::path real = fs::canonical(path, ec);  // a loop of links is a link to nothing, too
        if (ec) return OpenRefusal::dangling_link;
        // The folder is what the program may change; a link out of it is the user's, to read.
        if (writing && !inside(folder, real)) return OpenRefusal::link_leads_out;
        target = real;
        // Fills `entry` anew with what the link leads to, so that the type test below judges the
        // target and not the link.
        if (::stat(real.c_str(), &entry) != 0) return OpenRefusal::dangling_link;
    }
    // Checked before the open so that no device is opened at all; the open checks again.
    return S_ISREG(entry.st_mode) ? OpenRefusal::none : OpenRefusal::not_a_file;
}

OpenRefusal FileTable::open_plain(const fs::path& folder, const fs::path& path, int flags, bool writing, int& fd,
                                  uint64_t& size) {
    fd = -1;
    fs::path target;
    if (OpenRefusal r = final_entry(folder, path, writing, target); r != OpenRefusal::none) {
        // A missing entry is acceptable just for a call that may create it; the other refusals end
        // here.
        if (r != OpenRefusal::no_such_file || (flags & O_CREAT) == 0) return r;
    }
    // A writer opens the checked target itself and follows no link there, so that a link swapped in
    // after the check cannot send it out of the folder. O_NONBLOCK: a pipe swapped in cannot block.
    int extra = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (writing ? O_NOFOLLOW : 0);
    // The permission bits matter only when the file is created, and the process's umask may trim
    // them.
    int opened = ::open(target.c_str(), flags | extra, 0644);
    if (opened < 0) {
        // The file may have gone between the check and the open. Errors not named here, such as
        // the one O_NOFOLLOW gives on meeting a link, count as not a plain file.
        if (errno == ENOENT) return OpenRefusal::no_such_file;
        return errno == EACCES || errno == EPERM || errno == EROFS ? OpenRefusal::not_readable
                                                                   : OpenRefusal::not_a_file;
    }
    // What was opened decides, not what the check saw.
    struct stat file {};
    if (::fstat(opened, &file) != 0 || !S_ISREG(file.st_mode)) {
        ::close(opened);
        return OpenRefusal::not_a_file;
    }
    ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
    // Handed over only after the last check, so that a caller who gets a refusal has no descriptor
    // to close.
    fd = opened;
    size = static_cast<uint64_t>(file.st_size);
    return OpenRefusal::none;
}

// Goes through the same steps as an open for reading, but asks access() for the permission instead
// of opening, so `size` stays 0. A full handle table cannot show here.
OpenRecord FileTable::check_open(const fs::path& folder, const char* name) {
    OpenRecord record;
    record.name = name != nullptr ? name : "";
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    record.error = resolve_in(canonical, name, false, record.path, record.refusal);
    if (record.error != DosError::none) return record;
    fs::path target;
    record.refusal = final_entry(canonical, record.path, false, target);
    if (record.refusal == OpenRefusal::none && ::access(target.c_str(), R_OK) != 0)
        record.refusal = OpenRefusal::not_readable;
    // The same mapping as open_file's: a missing file keeps its own code, and other refusals of
    // the last entry become access denied.
    if (record.refusal != OpenRefusal::none)
        record.error = record.refusal == OpenRefusal::no_such_file ? DosError::file_not_found : DosError::access_denied;
    return record;
}

// Takes over `fd` in either case: it goes into the table, or is closed when the table is full, so
// callers must not close it after a failure. The search starts at 0, so a preset handle the
// program has closed is given to the next file.
DosError FileTable::take_handle(int fd, uint8_t mode, uint16_t& handle) {
    for (uint16_t h = 0; h < handle_count; ++h) {
        if (entries_[h].kind == Kind::closed) {
            entries_[h] = {Kind::file, fd, mode, no_record};
            handle = h;
            return DosError::none;
        }
    }
    ::close(fd);
    return DosError::too_many_open_files;
}

FileTable::Entry* FileTable::entry(uint16_t handle) {
    if (handle >= handle_count || entries_[handle].kind == Kind::closed) return nullptr;
    return &entries_[handle];
}

void FileTable::give_room_back(uint64_t bytes) {
    if (free_bytes_ == unlimited_room) return;
    // Stops one short of unlimited_room, since reaching that value would lift the limit. Comparing
    // with the distance left, rather than adding first, keeps the sum from overflowing.
    free_bytes_ = bytes > unlimited_room - 1 - free_bytes_ ? unlimited_room - 1 : free_bytes_ + bytes;
}

int FileTable::open_files() const {
    int n = 0;
    // Counted by kind, so a file that took over a closed preset handle counts too.
    for (const Entry& e : entries_) n += e.kind == Kind::file ? 1 : 0;
    return n;
}

DosError FileTable::open(const char* name, uint8_t access, uint16_t& handle) {
    OpenRecord record;
    record.name = name != nullptr ? name : "";
    record.access = access;
    record.error = open_file(name, access, handle, record);
    last_open_ = record;
    if (opens_.size() < open_record_limit) {
        // Must come before the push_back: the size now is the index the record is about to get.
        // Opens past the limit keep no_record, and their reads are not recorded.
        if (record.error == DosError::none) entries_[handle].record = opens_.size();
        opens_.push_back(std::move(record));
    }
    return last_open_.error;
}

DosError FileTable::open_file(const char* name, uint8_t access, uint16_t& handle, OpenRecord& record) {
    // The sharing bits are dropped: access 42h gives mode 2, read and write. Modes 3 to 7 are
    // refused.
    uint8_t mode = access & access_mode_mask;
    if (mode > access_read_write) {
        record.refusal = OpenRefusal::bad_access_mode;
        return DosError::invalid_access;
    }
    fs::path& path = record.path;
    if (DosError e = resolve_in(folder_, name, false, path, record.refusal); e != DosError::none) return e;
    int flags = mode == access_read ? O_RDONLY : mode == access_write ? O_WRONLY : O_RDWR;
    int fd = -1;
    uint64_t size = 0;
    // Only plain files: a directory, a pipe or a device on the host is none of DOS's files.
    record.refusal = open_plain(folder_, path, flags, mode != access_read, fd, size);
    if (record.refusal == OpenRefusal::no_such_file) return DosError::file_not_found;
    if (record.refusal != OpenRefusal::none) return DosError::access_denied;
    record.size = size;
    DosError e = take_handle(fd, mode, handle);
    // A full table is the only way take_handle fails, and it has closed the descriptor by then.
    if (e != DosError::none) record.refusal = OpenRefusal::no_free_handle;
    return e;
}

DosError FileTable::create(const char* name, uint16_t attributes, uint16_t& handle) {
    // Other attribute bits are accepted and have no effect on the host file.
    if ((attributes & (attribute_volume | attribute_directory)) != 0) return DosError::access_denied;
    fs::path path;
    if (DosError e = resolve(name, true, path); e != DosError::none) return e;
    int fd = -1;
    uint64_t old_size = 0;
    // Cut only once the descriptor is known to be a plain file.
    if (open_plain(folder_, path, O_RDWR | O_CREAT, true, fd, old_size) != OpenRefusal::none)
        return DosError::access_denied;
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return DosError::access_denied;
    }
    // The old length comes from open_plain, taken before the cut: a file of 500 bytes gives 500
    // back.
    give_room_back(old_size);
    return take_handle(fd, access_read_write, handle);
}

// Works on preset devices too, and so frees their numbers. The open's record stays in opens_ with
// the bytes read so far.
DosError FileTable::close(uint16_t handle) {
    Entry* e = entry(handle);
    if (e == nullptr) return DosError::invalid_handle;
    if (e->kind == Kind::file) ::close(e->fd);
    *e = Entry{};
    return DosError::none;
}

DosError FileTable::read(uint16_t handle, pc::FarAddress destination, uint16_t count, uint16_t& bytes_read) {
    bytes_read = 0;
    Entry* e = entry(handle);
    if (e == nullptr) return DosError::invalid_handle;
    if (e->mode == access_write) return DosError::access_denied;
    // The devices have nothing to give: the software PC's console input is the keyboard
    // controller, which DOS does not read here.
    if (e->kind != Kind::file) return DosError::none;

    std::vector<uint8_t> bytes(count);
    size_t got = 0;
    // The host may return less than was asked, so reading goes on until the count is met or the
    // file ends. At the end of the file the call succeeds with a smaller count, down to 0.
    while (got < count) {
        ssize_t n = ::read(e->fd, bytes.data() + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Bytes gathered before the error are dropped: none reach the machine's memory or the
            // record.
            if (e->record != no_record) opens_[e->record].read_error = errno;
            return DosError::access_denied;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (e->record != no_record) {
        std::vector<uint8_t>& seen = opens_[e->record].bytes_read;
        // The inner min keeps the subtraction from wrapping. With 1,048,570 bytes kept and 100
        // just read, 6 more fit under the limit of 1,048,576.
        const size_t kept = std::min(got, read_record_limit - std::min(seen.size(), read_record_limit));
        seen.insert(seen.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    // The offset wraps within the segment, as DOS's own pointer arithmetic does.
    for (size_t i = 0; i < got; ++i) {
        // From offset FFF0h the 17th byte lands at 0000h of the same segment.
        bus_.write_byte(linear_address(destination.segment, static_cast<uint16_t>(destination.offset + i)), bytes[i]);
    }
    bytes_read = static_cast<uint16_t>(got);
    return DosError::none;
}

DosError FileTable::write(uint16_t handle, pc::FarAddress source, uint16_t count, uint16_t& bytes_written) {
    bytes_written = 0;
    Entry* e = entry(handle);
    if (e == nullptr) return DosError::invalid_handle;
    if (e->mode == access_read) return DosError::access_denied;

    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = bus_.read_byte(linear_address(source.segment, static_cast<uint16_t>(source.offset + i)));
    }
    // Handles 1 and 2 share one output, so error text comes out among the normal text.
    if (e->kind == Kind::output) {
        output_.write(reinterpret_cast<const char*>(bytes.data()), count);
        bytes_written = count;
        return DosError::none;
    }
    // The other devices swallow the bytes and report them all as written.
    if (e->kind != Kind::file) {
        bytes_written = count;
        return DosError::none;
    }
    // Asked anew each time, because reads move the same position and another handle may have
    // changed the file's length.
    off_t at = ::lseek(e->fd, 0, SEEK_CUR);
    struct stat file {};
    if (at < 0 || ::fstat(e->fd, &file) != 0) return DosError::access_denied;
    uint64_t position = static_cast<uint64_t>(at);
    uint64_t length = static_cast<uint64_t>(file.st_size);
    // A write of nothing sets the file's end at the current position: at 100 in a file of 500
    // bytes, it gives 400 back.
    if (count == 0) {
        if (::ftruncate(e->fd, at) != 0) return DosError::access_denied;
        if (length > position) give_room_back(length - position);
        return DosError::none;
    }
    // What the disk's room lets this write put down: the bytes that overwrite the file, and as
    // many beyond its end as there is room for.
    size_t allowed = count;
    if (free_bytes_ != unlimited_room) {
        // At position 80 of a 100-byte file with 30 bytes free, the reach is 20 + 30 = 50, so a
        // write of 64 puts down 50.
        uint64_t reach = length > position ? length - position : 0;
        reach += free_bytes_;
        if (reach < allowed) allowed = static_cast<size_t>(reach);
    }
    size_t put = 0;
    while (put < allowed) {
        ssize_t n = ::write(e->fd, bytes.data() + put, allowed - put);
        if (n < 0 && errno == EINTR) continue;
        // A full disk is no failure in DOS: the count written says it.
        if (n < 0 && (errno == ENOSPC || errno == EFBIG)) break;
        if (n < 0) return DosError::access_denied;
        if (n == 0) break;
        put += static_cast<size_t>(n);
    }
    bytes_written = static_cast<uint16_t>(put);
    // Only growth uses up room: those 50 bytes end at 130 and cost 30, while 10 bytes written at
    // 80 end inside the file and cost nothing.
    uint64_t grown = position + put > length ? position + put - length : 0;
    if (free_bytes_ != unlimited_room) free_bytes_ = grown >= free_bytes_ ? 0 : free_bytes_ - grown;
    return DosError::none;
}

}  // namespace vpc
