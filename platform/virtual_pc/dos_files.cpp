#include "platform/virtual_pc/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace vpc {
namespace fs = std::filesystem;
namespace {

constexpr size_t longest_dos_path = 128;  // DOS's own limit, drive and terminator included

bool separator(char c) { return c == '\\' || c == '/'; }

// Characters DOS does not take in a name; wildcards belong to the find functions, not to open.
bool forbidden(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20) return true;
    for (char f : std::string("\"*?<>|+=;,[]:")) {
        if (c == f) return true;
    }
    return false;
}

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
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!same_name(name, component)) continue;
        if (name == component) {
            found = name;
            return true;
        }
        if (!any || name < found) found = name;
        any = true;
    }
    return any;
}

// True when `path`, with every link followed, lies inside `folder` (canonical).
bool inside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto f = folder.begin();
    auto r = real.begin();
    for (; f != folder.end(); ++f, ++r) {
        if (r == real.end() || *f != *r) return false;
    }
    return true;
}

bool names_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

FileTable::FileTable(MemoryBus& bus, fs::path folder, std::ostream& output) : bus_(bus), output_(output) {
    std::error_code ec;
    folder_ = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    entries_[standard_input] = {Kind::input, -1, access_read_write};
    entries_[standard_output] = {Kind::output, -1, access_read_write};
    entries_[standard_error] = {Kind::output, -1, access_read_write};
    entries_[3] = {Kind::null_device, -1, access_read_write};  // auxiliary
    entries_[4] = {Kind::null_device, -1, access_read_write};  // printer
}

FileTable::~FileTable() {
    for (Entry& e : entries_) {
        if (e.kind == Kind::file) ::close(e.fd);
    }
}

DosError FileTable::resolve(const char* name, bool for_create, fs::path& path) const {
    if (name == nullptr) return DosError::file_not_found;
    std::string text;
    while (name[text.size()] != '\0') {
        if (text.size() + 1 >= longest_dos_path) return DosError::path_not_found;
        text.push_back(name[text.size()]);
    }
    if (text.empty() || separator(text.front())) return DosError::file_not_found;

    std::vector<std::string> components;
    std::string current;
    for (char c : text) {
        if (separator(c)) {
            components.push_back(current);
            current.clear();
        } else {
            if (forbidden(c)) return DosError::file_not_found;
            current.push_back(c);
        }
    }
    components.push_back(current);

    fs::path at = folder_;
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string& c = components[i];
        bool last = i + 1 == components.size();
        if (c.empty() || c == "..") return DosError::file_not_found;
        if (c == ".") {
            if (last) return DosError::file_not_found;
            continue;
        }
        std::string found;
        if (find_entry(at, c, found)) {
            at /= found;
            if (!last && !names_directory(at)) return DosError::path_not_found;
        } else if (last && for_create) {
            at /= c;
        } else {
            return last ? DosError::file_not_found : DosError::path_not_found;
        }
        if (!inside(folder_, at)) return last ? DosError::file_not_found : DosError::path_not_found;
    }
    path = at;
    return DosError::none;
}

DosError FileTable::take_handle(int fd, uint8_t mode, uint16_t& handle) {
    for (uint16_t h = 0; h < handle_count; ++h) {
        if (entries_[h].kind == Kind::closed) {
            entries_[h] = {Kind::file, fd, mode};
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
    free_bytes_ = bytes > unlimited_room - 1 - free_bytes_ ? unlimited_room - 1 : free_bytes_ + bytes;
}

int FileTable::open_files() const {
    int n = 0;
    for (const Entry& e : entries_) n += e.kind == Kind::file ? 1 : 0;
    return n;
}

DosError FileTable::open(const char* name, uint8_t access, uint16_t& handle) {
    uint8_t mode = access & access_mode_mask;
    if (mode > access_read_write) return DosError::invalid_access;
    fs::path path;
    if (DosError e = resolve(name, false, path); e != DosError::none) return e;
    std::error_code ec;
    // Only plain files: a directory, a pipe or a device on the host is none of DOS's files.
    if (!fs::is_regular_file(path, ec)) return DosError::access_denied;
    int flags = mode == access_read ? O_RDONLY : mode == access_write ? O_WRONLY : O_RDWR;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? DosError::file_not_found : DosError::access_denied;
    return take_handle(fd, mode, handle);
}

DosError FileTable::create(const char* name, uint16_t attributes, uint16_t& handle) {
    if ((attributes & (attribute_volume | attribute_directory)) != 0) return DosError::access_denied;
    fs::path path;
    if (DosError e = resolve(name, true, path); e != DosError::none) return e;
    std::error_code ec;
    if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) return DosError::access_denied;
    uintmax_t old_size = fs::exists(path, ec) ? fs::file_size(path, ec) : 0;
    if (ec) old_size = 0;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) return DosError::access_denied;
    give_room_back(old_size);
    return take_handle(fd, access_read_write, handle);
}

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
    while (got < count) {
        ssize_t n = ::read(e->fd, bytes.data() + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return DosError::access_denied;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // The offset wraps within the segment, as DOS's own pointer arithmetic does.
    for (size_t i = 0; i < got; ++i) {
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
    if (e->kind == Kind::output) {
        output_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(count));
        output_.flush();
        bytes_written = count;
        return DosError::none;
    }
    if (e->kind != Kind::file) {
        bytes_written = count;
        return DosError::none;
    }
    off_t at = ::lseek(e->fd, 0, SEEK_CUR);
    struct stat file {};
    if (at < 0 || ::fstat(e->fd, &file) != 0) return DosError::access_denied;
    uint64_t position = static_cast<uint64_t>(at);
    uint64_t length = static_cast<uint64_t>(file.st_size);
    if (count == 0) {
        if (::ftruncate(e->fd, at) != 0) return DosError::access_denied;
        if (length > position) give_room_back(length - position);
        return DosError::none;
    }
    // What the disk's room lets this write put down: the bytes that overwrite the file, and as
    // many beyond its end as there is room for.
    size_t allowed = count;
    if (free_bytes_ != unlimited_room) {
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
    uint64_t grown = position + put > length ? position + put - length : 0;
    if (free_bytes_ != unlimited_room) free_bytes_ = grown >= free_bytes_ ? 0 : free_bytes_ - grown;
    return DosError::none;
}

}  // namespace vpc
