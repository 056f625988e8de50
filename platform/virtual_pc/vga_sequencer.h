// VGA sequencer, ports 3C4h (index) and 3C5h (data).
//
//   00h reset
//   01h clocking mode: bit 0 eight-dot characters (else nine), bit 3 dot clock halved,
//       bit 5 screen off
//   02h map mask: bits 0-3 enable planes 0-3 for CPU writes
//   03h character map select
//   04h memory mode: bit 1 extended memory, bit 2 odd/even off, bit 3 chain 4
//
// Registers read back as written; the index keeps its low three bits.
#pragma once

#include <array>
#include <cstdint>

namespace vpc {

namespace sequencer {
constexpr uint8_t reset = 0x00;
constexpr uint8_t clocking_mode = 0x01;
constexpr uint8_t map_mask = 0x02;
constexpr uint8_t character_map = 0x03;
constexpr uint8_t memory_mode = 0x04;
constexpr uint8_t register_count = 5;

constexpr uint8_t clocking_eight_dots = 0x01;
constexpr uint8_t clocking_half_dot_clock = 0x08;
constexpr uint8_t clocking_screen_off = 0x20;
constexpr uint8_t memory_odd_even_off = 0x04;
constexpr uint8_t memory_chain_4 = 0x08;
}  // namespace sequencer

class VgaSequencer {
public:
    uint8_t read_index() const { return index_; }
    void write_index(uint8_t value) { index_ = value & 0x07; }
    uint8_t read_data() const { return get(index_); }
    void write_data(uint8_t value) { set(index_, value); }

    uint8_t get(uint8_t index) const { return index < sequencer::register_count ? registers_[index] : 0xFF; }
    void set(uint8_t index, uint8_t value) {
        if (index < sequencer::register_count) registers_[index] = value;
    }

    uint8_t map_mask() const { return registers_[sequencer::map_mask] & 0x0F; }
    bool chain_4() const { return (registers_[sequencer::memory_mode] & sequencer::memory_chain_4) != 0; }
    bool odd_even() const { return (registers_[sequencer::memory_mode] & sequencer::memory_odd_even_off) == 0; }
    bool eight_dot_characters() const {
        return (registers_[sequencer::clocking_mode] & sequencer::clocking_eight_dots) != 0;
    }
    bool half_dot_clock() const {
        return (registers_[sequencer::clocking_mode] & sequencer::clocking_half_dot_clock) != 0;
    }
    bool screen_off() const { return (registers_[sequencer::clocking_mode] & sequencer::clocking_screen_off) != 0; }

private:
    uint8_t index_ = 0;
    std::array<uint8_t, sequencer::register_count> registers_{};
};

}  // namespace vpc
