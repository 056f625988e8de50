#include "platform/virtual_pc/vga_attribute.h"

namespace vpc {

void VgaAttribute::write(uint8_t value) {
    if (expects_index_) {
        index_ = value & (attribute::index_register_bits | attribute::index_palette_source);
        expects_index_ = false;
        return;
    }
    expects_index_ = true;
    uint8_t r = index_ & attribute::index_register_bits;
    if (r >= attribute::register_count) return;
    // The palette is locked while the display reads it.
    if (r < attribute::palette_count && palette_source_display()) return;
    registers_[r] = r < attribute::palette_count ? static_cast<uint8_t>(value & 0x3F) : value;
}

}  // namespace vpc
