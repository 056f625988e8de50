#include "frontend/picture_report.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "frontend/output_file.h"
#include "picture/picture_info.h"
#include "system/ilbm/picture.h"

namespace frontend {
namespace {

namespace fs = std::filesystem;

bool same_name(const std::string& a, const char* b) {
    std::string lower = a;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == b;
}

std::string shown_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path absolute = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    return (absolute.empty() ? folder : absolute).string();
}

std::string with_commas(uint64_t v) {
    std::string digits = std::to_string(v);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
    return digits;
}

// The sample pictures of an installed player, beside its program: PREFIX/share/intro/samples.
std::string samples_hint() {
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    fs::path samples = program.parent_path().parent_path() / "share" / "intro" / "samples";
    if (!fs::is_regular_file(samples / intro::picture_files[0], ec)) return "";
    return "; the sample pictures are in '" + samples.string() + "'";
}

std::string after(size_t index) {
    return index == 0 ? "the intro ended without showing anything" : "the intro ended after the first picture";
}

std::string cannot_open(const vpc::OpenRecord& record, size_t index, const fs::path& folder) {
    std::string where = shown_folder(folder);
    if (index == 0 && record.refusal == vpc::OpenRefusal::no_such_file &&
        vpc::FileTable::check_open(folder, intro::picture_files[1]).refusal == vpc::OpenRefusal::no_such_file) {
        return "no pictures in '" + where + "': neither " + intro::picture_files[0] + " nor " +
               intro::picture_files[1] + " (in any case), so " + after(0) +
               "; -C DIR plays the pictures of another folder" + samples_hint();
    }
    return "cannot open '" + std::string(intro::picture_files[index]) + "' in '" + where +
           "' (-C DIR chooses the folder): " + vpc::describe(record.refusal) + "; " + after(index);
}

std::string too_long(const fs::path& path, uint64_t size, size_t index) {
    return "'" + path.string() + "' is " + with_commas(size) + " bytes, more than the " +
           with_commas(intro::picture_bytes) + " the intro loads; " + after(index) +
           " (intro-picture convert makes pictures that fit)";
}

// The first reason the picture the run read from `path` does not show correctly, or "". The
// picture loads over what the pictures before it left in the player's buffers, and the reader's
// own run over them says what it shows.
std::string first_fault(const fs::path& path, const std::vector<uint8_t>& bytes, picture::PlayerBuffers& buffers) {
    picture::Inspection inspection = picture::inspect_picture(bytes, buffers);
    if (inspection.player_shows_it()) return "";
    if (bytes.empty())
        return "'" + path.string() + "' is empty: there is no picture in it, so the intro shows nothing of its own";
    return "'" + path.string() + "' holds no picture the intro shows correctly: " + inspection.problems.front() +
           "; intro-picture info '" + path.string() + "' tells more";
}

std::string cannot_read(const vpc::OpenRecord& record, size_t index) {
    return "cannot read '" + record.path.string() + "': " + output::reason(record.read_error) + "; " + after(index);
}

uint64_t size_of(const fs::path& path) {
    std::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

std::string first_picture_problem(const fs::path& folder) {
    vpc::OpenRecord record = vpc::FileTable::check_open(folder, intro::picture_files[0]);
    if (record.error != vpc::DosError::none) return cannot_open(record, 0, folder);
    if (uint64_t size = size_of(record.path); size > intro::picture_bytes) return too_long(record.path, size, 0);
    return "";
}

std::vector<std::string> picture_problems(const fs::path& folder, const vpc::FileTable& files) {
    std::vector<std::string> problems;
    picture::PlayerBuffers buffers;  // no picture opened (memory ran short)
    // The intro opens its pictures in order and stops at the first that does not load: each
    // open of a picture is judged by what the run read through it.
    for (const vpc::OpenRecord& record : files.opens()) {
        size_t index = std::size(intro::picture_files);
        for (size_t i = 0; i < std::size(intro::picture_files); ++i)
            if (same_name(record.name, intro::picture_files[i])) index = i;
        if (index == std::size(intro::picture_files)) continue;
        if (record.error != vpc::DosError::none) {
            problems.push_back(cannot_open(record, index, folder));
            break;
        }
        if (record.read_error != 0) {
            problems.push_back(cannot_read(record, index));
            break;
        }
        // The intro reads one byte past its room to see whether the file ends there.
        if (record.bytes_read.size() > intro::picture_bytes) {
            problems.push_back(too_long(record.path, std::max<uint64_t>(record.size, record.bytes_read.size()), index));
            break;
        }
        if (std::string fault = first_fault(record.path, record.bytes_read, buffers); !fault.empty())
            problems.push_back(fault);
    }
    return problems;
}

}  // namespace frontend
