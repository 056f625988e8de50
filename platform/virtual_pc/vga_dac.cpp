#include "platform/virtual_pc/vga_dac.h"

namespace vpc {
namespace {
constexpr uint8_t component_bits = 0x3F;
}

void VgaDac::write_index(uint8_t index) {
    write_index_ = index;
    write_component_ = 0;
    reading_ = false;
}

void VgaDac::read_index(uint8_t index) {
    read_index_ = index;
    read_component_ = 0;
    reading_ = true;
}

// The entry changes when its third component arrives, as the DAC latches a whole colour.
void VgaDac::write_data(uint8_t value, Nanoseconds time, uint64_t frame) {
    pending_[write_component_] = value & component_bits;
    if (++write_component_ < 3) return;
    write_component_ = 0;
    uint8_t* entry = &entries_[write_index_ * 3u];
    entry[0] = pending_[0];
    entry[1] = pending_[1];
    entry[2] = pending_[2];
    if (logging_) log_.push_back({time, frame, write_index_, pending_[0], pending_[1], pending_[2]});
    ++write_index_;  // wraps from 255 to 0
}

uint8_t VgaDac::read_data() {
    uint8_t value = entries_[read_index_ * 3u + read_component_];
    if (++read_component_ == 3) {
        read_component_ = 0;
        ++read_index_;
    }
    return value;
}

void VgaDac::load(uint16_t first, const uint8_t* colours, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t* entry = &entries_[((first + i) & 0xFFu) * 3u];
        for (int c = 0; c < 3; ++c) entry[c] = colours[i * 3 + c] & component_bits;
    }
}

}  // namespace vpc
