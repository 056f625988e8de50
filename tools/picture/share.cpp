// intro-picture share: the two pictures of a folder as one HTML file that plays the intro offline
// in a browser (the web page's template, share.html, with the pictures put in), or as a .zip of
// INTRO.COM, the pictures under their DOS names, a README.TXT and a dosbox.conf that runs it.
//
// The page's Share buttons make the same files of the same pictures, byte for byte: both take
// the template and the DOS files from the page's build (hosts/web/make_share.mjs), both put each
// picture in as base64 in place of its marker, and both write a .zip of stored entries dated
// 1 January 1980. Pictures that the intro would not show as they are meant to be seen (the
// check the page makes before playing them) are refused, so a receiver never gets a broken intro.
#include "tools/picture/share.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "frontend/output_file.h"
#include "picture/input_file.h"
#include "picture/picture_info.h"
#include "tools/picture/help.h"

namespace picture {

namespace {

namespace fs = std::filesystem;

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

constexpr std::array<const char*, 2> picture_names = {"kelu.dat", "ra07.dat"};
constexpr std::array<const char*, 2> dos_picture_names = {"KELU.DAT", "RA07.DAT"};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "intro-picture: %s\nTry 'intro-picture share --help' for more information.\n",
                 message.c_str());
    return exit_usage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "intro-picture: %s\n", message.c_str());
    return exit_failed;
}

std::string lower(std::string_view text) {
    std::string out;
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
}

// `name` in `folder` as the intro's DOS finds it: the name matched without regard to case.
bool find_picture(const fs::path& folder, const std::string& name, fs::path& found, std::string& error) {
    std::error_code ec;
    std::vector<fs::path> matches;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (lower(it->path().filename().string()) == name) matches.push_back(it->path());
    if (ec) {
        error = "cannot read the folder " + folder.string() + ": " + ec.message();
        return false;
    }
    if (matches.empty()) {
        error = "no " + name + " in " + folder.string() + "; nothing was written";
        return false;
    }
    if (matches.size() > 1) {
        error = folder.string() + " holds " + std::to_string(matches.size()) + " files named " + name +
                " but for case; keep one; nothing was written";
        return false;
    }
    found = matches.front();
    return true;
}

// Where the page's build put a shared intro's files: beside the program in a build tree
// (build/bin -> build/web/page), in share/intro/page once installed.
std::vector<fs::path> page_folders() {
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path bin = program.parent_path();
        folders.push_back(bin.parent_path() / "web" / "page");
        folders.push_back(bin.parent_path() / "share" / "intro" / "page");
    }
    return folders;
}

bool find_page_file(const std::string& relative, fs::path& found, std::string& error) {
    std::string looked;
    for (const fs::path& folder : page_folders()) {
        std::error_code ec;
        if (fs::is_regular_file(folder / relative, ec)) {
            found = folder / relative;
            return true;
        }
        looked += (looked.empty() ? "" : " and ") + (folder / relative).string();
    }
    error = "no " + relative + " beside intro-picture (looked for " + looked +
            "); it comes with the web page's build (emscripten); nothing was written";
    return false;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) group |= uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < bytes.size()) group |= bytes[i + 2];
        out.push_back(digits[(group >> 18) & 63]);
        out.push_back(digits[(group >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? digits[group & 63] : '=');
    }
    return out;
}

uint32_t crc32(const std::vector<uint8_t>& bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = table[(c ^ b) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFFu));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFFu));
}
void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFFu);
    put16(out, value >> 16);
}

struct ZipEntry {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Stored entries (the pictures are packed already, INTRO.COM is small), dated 1980-01-01 00:00.
std::vector<uint8_t> zip_of(const std::vector<ZipEntry>& entries) {
    constexpr uint32_t version_needed = 10, made_by = 20, dos_date_1980_01_01 = 0x0021;
    std::vector<uint8_t> out, directory;
    for (const ZipEntry& e : entries) {
        const auto size = static_cast<uint32_t>(e.bytes.size());
        const auto name_size = static_cast<uint32_t>(e.name.size());
        const uint32_t crc = crc32(e.bytes);
        const auto offset = static_cast<uint32_t>(out.size());
        auto common = [&](std::vector<uint8_t>& to) {
            put16(to, version_needed);
            put16(to, 0);  // flags
            put16(to, 0);  // stored
            put16(to, 0);  // 00:00
            put16(to, dos_date_1980_01_01);
            put32(to, crc);
            put32(to, size);
            put32(to, size);
            put16(to, name_size);
            put16(to, 0);  // no extra field
        };
        put32(out, 0x04034B50u);
        common(out);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
        put32(directory, 0x02014B50u);
        put16(directory, made_by);
        common(directory);
        put16(directory, 0);  // no comment
        put16(directory, 0);  // disk 0
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory.insert(directory.end(), e.name.begin(), e.name.end());
    }
    const auto directory_offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    put32(out, 0x06054B50u);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

bool read_page_file(const std::string& relative, std::vector<uint8_t>& bytes, std::string& error) {
    fs::path path;
    return find_page_file(relative, path, error) && read_whole_file(path.string(), bytes, error);
}

bool make_html(const std::array<std::vector<uint8_t>, 2>& pictures, std::vector<uint8_t>& html, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!read_page_file("share.html", bytes, error)) return false;
    std::string text(bytes.begin(), bytes.end());
    for (size_t slot = 0; slot < pictures.size(); ++slot) {
        const std::string marker = "@INTRO-PICTURE-" + std::to_string(slot) + "@";
        const size_t at = text.find(marker);
        if (at == std::string::npos) {
            error = "share.html has no place for " + std::string(picture_names[slot]) + "; nothing was written";
            return false;
        }
        text.replace(at, marker.size(), base64(pictures[slot]));
    }
    html.assign(text.begin(), text.end());
    return true;
}

bool make_dos_zip(const std::array<std::vector<uint8_t>, 2>& pictures, std::vector<uint8_t>& zip, std::string& error) {
    std::vector<ZipEntry> entries(5);
    entries[0].name = "INTRO.COM";
    entries[1] = {dos_picture_names[0], pictures[0]};
    entries[2] = {dos_picture_names[1], pictures[1]};
    entries[3].name = "README.TXT";
    entries[4].name = "dosbox.conf";
    if (!read_page_file("dos/INTRO.COM", entries[0].bytes, error) ||
        !read_page_file("dos/README.TXT", entries[3].bytes, error) ||
        !read_page_file("dos/dosbox.conf", entries[4].bytes, error))
        return false;
    zip = zip_of(entries);
    return true;
}

}  // namespace

int run_share(const std::vector<std::string>& args) {
    std::string html_out, dos_out, folder = ".";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(find_command_help("share")->text.c_str(), stdout);
            return exit_ok;
        }
        std::string name = a, value;
        bool has_value = false;
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            name = a.substr(0, a.find('='));
            value = a.substr(a.find('=') + 1);
            has_value = true;
        }
        if (name != "--html" && name != "--dos" && name != "-C")
            return usage_error(a.size() > 1 && a[0] == '-' ? "unknown option " + a
                                                           : "share takes no arguments, only options: " + a);
        if (!has_value) {
            if (i + 1 >= args.size()) return usage_error(name + " needs a value");
            value = args[++i];
        }
        if (value.empty()) return usage_error(name + " needs a value");
        (name == "--html" ? html_out : name == "--dos" ? dos_out : folder) = value;
    }
    if (html_out.empty() && dos_out.empty()) return usage_error("share makes --html FILE, --dos FILE.zip or both");

    std::string error;
    for (const std::string* out : {&html_out, &dos_out}) {
        output::Target target;
        if (!out->empty() && !output::find_target(*out, target, error, output::Terminal::refused))
            return failure(error);
    }
    std::array<std::vector<uint8_t>, 2> pictures;
    for (size_t slot = 0; slot < pictures.size(); ++slot) {
        fs::path path;
        if (!find_picture(folder, picture_names[slot], path, error)) return failure(error);
        if (!read_whole_file(path.string(), pictures[slot], error)) return failure(error);
        const Inspection inspection = inspect_picture(pictures[slot]);
        if (!inspection.player_shows_it())
            return failure(path.string() + ": " + inspection.problems.front() +
                           "; the intro would not show it as it is meant to be seen (intro-picture info tells " +
                           "more); nothing was written");
    }
    std::vector<uint8_t> html, zip;
    if (!html_out.empty() && !make_html(pictures, html, error)) return failure(error);
    if (!dos_out.empty() && !make_dos_zip(pictures, zip, error)) return failure(error);
    if (!html_out.empty() && !output::write_output(html_out, html, error, output::Terminal::refused))
        return failure(error);
    if (!dos_out.empty() && !output::write_output(dos_out, zip, error, output::Terminal::refused))
        return failure(error);
    return exit_ok;
}

}  // namespace picture
