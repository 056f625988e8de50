#include "platform/virtual_pc/bios_video.h"

namespace vpc {

void BiosVideo::set_video_mode(uint8_t) {}
void BiosVideo::set_palette_registers(const uint8_t*) {}

}  // namespace vpc
