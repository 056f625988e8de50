// VGA DAC: 256 entries of three 6-bit components (red, green, blue).
//
//   3C6h pel mask: ANDed with every pixel value before the look-up
//   3C7h write: read index; read: DAC state (00h after a write index, 03h after a read index)
//   3C8h write index (reads back)
//   3C9h data: three writes (or reads) per entry in the order red, green, blue; after the third
//        the index moves to the next entry, wrapping from 255 to 0. Only the low 6 bits are kept.
//
// For tests the DAC can log every completed entry write with the time and the frame number.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/virtual_pc/clock.h"

namespace vpc {

constexpr uint16_t dac_entries = 256;
constexpr uint16_t dac_bytes = 768;

struct DacWrite {
    Nanoseconds time = 0;
    uint64_t frame = 0;  // vertical retraces begun before the write
    uint8_t index = 0;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

class VgaDac {
public:
    void write_index(uint8_t index);
    void read_index(uint8_t index);
    uint8_t write_index_value() const { return write_index_; }
    uint8_t state() const { return reading_ ? 0x03 : 0x00; }
    void write_data(uint8_t value, Nanoseconds time, uint64_t frame);
    // Whether the next data write is an entry's third component, the one that changes it.
    bool completes_entry() const { return write_component_ == 2; }
    uint8_t read_data();
    uint8_t pel_mask() const { return pel_mask_; }
    void set_pel_mask(uint8_t mask) { pel_mask_ = mask; }

    const uint8_t* entries() const { return entries_.data(); }
    // Direct load, as the BIOS does at a mode set (not logged).
    void load(uint16_t first, const uint8_t* colours, uint16_t count);

    void set_logging(bool enabled) { logging_ = enabled; }
    const std::vector<DacWrite>& log() const { return log_; }
    void clear_log() { log_.clear(); }

private:
    std::array<uint8_t, dac_bytes> entries_{};
    uint8_t write_index_ = 0;
    uint8_t write_component_ = 0;
    std::array<uint8_t, 3> pending_{};
    uint8_t read_index_ = 0;
    uint8_t read_component_ = 0;
    bool reading_ = false;
    uint8_t pel_mask_ = 0xFF;
    bool logging_ = false;
    std::vector<DacWrite> log_;
};

}  // namespace vpc
