// Memory: the 1 MiB real-mode address space.
//
// Linear address = segment * 16 + offset, wrapping at 1 MiB as on a PC with the A20 gate off.
// The A0000h-BFFFFh range belongs to the VGA; the machine routes it there before it gets here.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace vpc {

constexpr uint32_t address_space_bytes = 0x100000;
constexpr uint32_t video_window_start = 0xA0000;
constexpr uint32_t video_window_end = 0xC0000;  // A0000h-BFFFFh goes to the VGA

inline uint32_t linear_address(uint16_t segment, uint16_t offset) {
    return ((static_cast<uint32_t>(segment) << 4) + offset) & (address_space_bytes - 1);
}

// Zero at power-on. The bytes come from calloc, which hands out fresh pages from the system as they
// are, zero already: a machine that uses a few hundred KiB does not pay for clearing 1 MiB.
class Memory {
public:
    Memory() : bytes_(static_cast<uint8_t*>(std::calloc(address_space_bytes, 1))) {
        if (bytes_ == nullptr) throw std::bad_alloc();
    }
    uint8_t read(uint32_t linear) const { return bytes_[linear & (address_space_bytes - 1)]; }
    void write(uint32_t linear, uint8_t value) { bytes_[linear & (address_space_bytes - 1)] = value; }
    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }

private:
    struct FreeBytes {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], FreeBytes> bytes_;
};

// What a service that moves bytes (DOS reads and writes, BIOS calls) sees of memory: the same
// bus the processor uses, so that a read into the A000h window goes through the VGA.
class MemoryBus {
public:
    virtual ~MemoryBus() = default;
    virtual uint8_t read_byte(uint32_t linear) = 0;
    virtual void write_byte(uint32_t linear, uint8_t value) = 0;
};

}  // namespace vpc
