#include "frontend/screenshot.h"

#include <vector>

#include "frontend/output_file.h"
#include "platform/virtual_pc/frame_png.h"

namespace player {

bool write_png(const vpc::Frame& frame, const std::string& path, std::string& error) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!vpc::encode_png(frame, bytes, why)) {
        error = "cannot write '" + path + "': " + why;
        return false;
    }
    return output::write_output(path, bytes, error);
}

}  // namespace player
