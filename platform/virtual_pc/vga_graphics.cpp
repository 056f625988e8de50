#include "platform/virtual_pc/vga_graphics.h"

#include <cstring>

namespace vpc {
namespace {

uint8_t rotate_right(uint8_t value, unsigned count) {
    count &= 7;
    return count == 0 ? value : static_cast<uint8_t>((value >> count) | (value << (8 - count)));
}

uint8_t expand_bit(uint8_t bits, int plane) { return (bits >> plane) & 1 ? 0xFF : 0x00; }

}  // namespace

uint32_t VgaGraphics::window_start() const {
    static constexpr uint32_t starts[4] = {0xA0000, 0xA0000, 0xB0000, 0xB8000};
    return starts[(registers_[graphics::miscellaneous] >> 2) & 3];
}

uint32_t VgaGraphics::window_size() const {
    static constexpr uint32_t sizes[4] = {0x20000, 0x10000, 0x8000, 0x8000};
    return sizes[(registers_[graphics::miscellaneous] >> 2) & 3];
}

uint8_t VgaGraphics::cpu_read(const Planes& planes, uint16_t address, uint8_t plane) {
    for (int p = 0; p < plane_count; ++p) latches_[p] = planes[p][address];
    if ((registers_[graphics::mode] & graphics::mode_read_compare) == 0) return latches_[plane & 3];
    // Read mode 1: a bit is set where every plane that counts matches the colour compare.
    uint8_t compare = registers_[graphics::colour_compare];
    uint8_t care = registers_[graphics::colour_dont_care];
    uint8_t differs = 0;
    for (int p = 0; p < plane_count; ++p) {
        if ((care >> p) & 1) differs |= static_cast<uint8_t>(latches_[p] ^ expand_bit(compare, p));
    }
    return static_cast<uint8_t>(~differs);
}

void VgaGraphics::cpu_write(Planes& planes, uint16_t address, uint8_t value, uint8_t plane_enable) const {
    uint8_t rotate = registers_[graphics::data_rotate];
    uint8_t function = (rotate >> 3) & 3;
    uint8_t mask = registers_[graphics::bit_mask];
    uint8_t set_reset = registers_[graphics::set_reset];
    uint8_t enable = registers_[graphics::enable_set_reset];
    uint8_t write_mode = registers_[graphics::mode] & 3;
    uint8_t rotated = rotate_right(value, rotate & 7);
    if (write_mode == 3) mask &= rotated;

    for (int p = 0; p < plane_count; ++p) {
        if (((plane_enable >> p) & 1) == 0) continue;
        uint8_t latch = latches_[p];
        if (write_mode == 1) {
            planes[p][address] = latch;
            continue;
        }
        uint8_t source;
        if (write_mode == 0) {
            source = ((enable >> p) & 1) ? expand_bit(set_reset, p) : rotated;
        } else if (write_mode == 2) {
            source = expand_bit(value, p);
        } else {
            source = expand_bit(set_reset, p);
        }
        switch (function) {
            case 1: source &= latch; break;
            case 2: source |= latch; break;
            case 3: source ^= latch; break;
            default: break;
        }
        planes[p][address] = static_cast<uint8_t>((source & mask) | (latch & ~mask));
    }
}

bool VgaGraphics::plain_write(uint8_t plane_enable) const {
    return (registers_[graphics::mode] & 3) == 0 && registers_[graphics::data_rotate] == 0 &&
           (registers_[graphics::enable_set_reset] & plane_enable & 0x0F) == 0 &&
           registers_[graphics::bit_mask] == 0xFF;
}

void VgaGraphics::write_block(Planes& planes, uint16_t address, const uint8_t* bytes, uint32_t count,
                              uint8_t plane_enable) const {
    for (int p = 0; p < plane_count; ++p) {
        if (((plane_enable >> p) & 1) != 0) std::memcpy(planes[p].data() + address, bytes, count);
    }
}

void VgaGraphics::read_block(const Planes& planes, uint16_t address, uint8_t* bytes, uint32_t count, uint8_t plane) {
    if (count == 0) return;
    std::memcpy(bytes, planes[plane & 3].data() + address, count);
    uint32_t last = address + count - 1;
    for (int p = 0; p < plane_count; ++p) latches_[p] = planes[p][last];
}

}  // namespace vpc
