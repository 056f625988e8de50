// VGA graphics controller, ports 3CEh (index) and 3CFh (data), and the CPU's path to the planes.
//
//   00h set/reset (bits 0-3)            01h enable set/reset (bits 0-3)
//   02h colour compare (bits 0-3)       03h data rotate: bits 0-2 count, bits 3-4 function
//       (0 replace, 1 AND, 2 OR, 3 XOR with the latches)
//   04h read map select (bits 0-1)
//   05h graphics mode: bits 0-1 write mode, bit 3 read mode, bit 4 host odd/even,
//       bit 6 256-colour shift
//   06h miscellaneous: bit 0 graphics, bits 2-3 memory map (0 A0000h 128 KiB, 1 A0000h 64 KiB,
//       2 B0000h 32 KiB, 3 B8000h 32 KiB)
//   07h colour don't care (bits 0-3)    08h bit mask
//
// Every CPU read loads the four latches; writes combine CPU data, set/reset and the latches
// in all four write modes, through the bit mask, into the planes enabled for the write.
#pragma once

#include <array>
#include <cstdint>

namespace vpc {

namespace graphics {
constexpr uint8_t set_reset = 0x00;
constexpr uint8_t enable_set_reset = 0x01;
constexpr uint8_t colour_compare = 0x02;
constexpr uint8_t data_rotate = 0x03;
constexpr uint8_t read_map_select = 0x04;
constexpr uint8_t mode = 0x05;
constexpr uint8_t miscellaneous = 0x06;
constexpr uint8_t colour_dont_care = 0x07;
constexpr uint8_t bit_mask = 0x08;
constexpr uint8_t register_count = 9;

constexpr uint8_t mode_read_compare = 0x08;
constexpr uint8_t mode_host_odd_even = 0x10;
constexpr uint8_t mode_256_colour = 0x40;
}  // namespace graphics

constexpr uint32_t plane_bytes = 0x10000;
constexpr int plane_count = 4;
using Planes = std::array<std::array<uint8_t, plane_bytes>, plane_count>;

class VgaGraphics {
public:
    uint8_t read_index() const { return index_; }
    void write_index(uint8_t value) { index_ = value & 0x0F; }
    uint8_t read_data() const { return get(index_); }
    void write_data(uint8_t value) { set(index_, value); }

    uint8_t get(uint8_t index) const { return index < graphics::register_count ? registers_[index] : 0xFF; }
    void set(uint8_t index, uint8_t value) {
        if (index < graphics::register_count) registers_[index] = value;
    }

    // Window of the A000h-BFFFFh range that the memory map select opens.
    uint32_t window_start() const;
    uint32_t window_size() const;
    uint8_t read_map() const { return registers_[graphics::read_map_select] & 0x03; }
    bool host_odd_even() const { return (registers_[graphics::mode] & graphics::mode_host_odd_even) != 0; }
    bool shift_256() const { return (registers_[graphics::mode] & graphics::mode_256_colour) != 0; }

    // A CPU read of plane byte `address`; `plane` is the map that read mode 0 returns.
    uint8_t cpu_read(const Planes& planes, uint16_t address, uint8_t plane);
    // A CPU write of `value` to plane byte `address` of every plane in `plane_enable`.
    void cpu_write(Planes& planes, uint16_t address, uint8_t value, uint8_t plane_enable) const;

    // Blocks of CPU accesses at ascending plane addresses, for the cases in which every byte of
    // the block would meet the same logic and that logic passes bytes unchanged.
    //
    // True when a CPU write stores its byte unchanged into every plane in `plane_enable`: write
    // mode 0, no rotation, the replace function, set/reset enabled for none of those planes,
    // bit mask FFh.
    bool plain_write(uint8_t plane_enable) const;
    // True when a CPU read returns the byte of the read map (read mode 0).
    bool plain_read() const { return (registers_[graphics::mode] & graphics::mode_read_compare) == 0; }
    // `count` CPU writes of `bytes` from plane byte `address` on, when plain_write holds; the
    // block stays below 64 KiB. The latches keep their values, as byte writes leave them.
    void write_block(Planes& planes, uint16_t address, const uint8_t* bytes, uint32_t count,
                     uint8_t plane_enable) const;
    // `count` CPU reads from plane byte `address` on, when plain_read holds: the bytes of
    // `plane`, with the latches loaded by the last read.
    void read_block(const Planes& planes, uint16_t address, uint8_t* bytes, uint32_t count, uint8_t plane);

private:
    uint8_t index_ = 0;
    std::array<uint8_t, graphics::register_count> registers_{};
    std::array<uint8_t, plane_count> latches_{};
};

}  // namespace vpc
