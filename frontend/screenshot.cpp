#include "frontend/screenshot.h"

#include <vector>

#include "frontend/output_file.h"
#include "picture/png_writer.h"

namespace frontend {

bool write_png(const vpc::Frame& frame, const std::string& path, std::string& error) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!picture::encode_rgb_png(frame, bytes, why)) {
        error = "cannot write '" + path + "': " + why;
        return false;
    }
    return output::write_output(path, bytes, error);
}

Screenshots::Screenshots(const std::vector<Screenshot>& asked) {
    for (const Screenshot& s : asked) files_.emplace(s.frame, s.file);
}

bool Screenshots::take(uint64_t frame, const vpc::IndexedFrame& shown, std::string& error) {
    auto [first, last] = files_.equal_range(frame);
    if (first != last) vpc::to_rgb(shown, rgb_);
    // One that cannot be written keeps none of the others from being written.
    bool written = true;
    for (auto it = first; it != last; ++it) {
        std::string why;
        if (write_png(rgb_, it->second.string(), why)) continue;
        error += (written ? "" : "; ") + why;
        written = false;
    }
    files_.erase(first, last);
    return written;
}

std::vector<Screenshot> Screenshots::missed() const {
    std::vector<Screenshot> missed;
    for (const auto& [frame, file] : files_) missed.push_back({frame, file});
    return missed;
}

}  // namespace frontend
