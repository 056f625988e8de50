#include "platform/virtual_pc/renderer.h"

namespace vpc {

// First cut: a black 640 x 480 screen until the VGA's memory and registers are in.
void render(const Vga&, Frame& frame) {
    frame.width = 640;
    frame.height = 480;
    frame.pixels.assign(static_cast<size_t>(frame.width) * frame.height, 0);
}

}  // namespace vpc
