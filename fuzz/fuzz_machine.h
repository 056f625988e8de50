// What every harness shares: one software PC per process, and a fence around the memory that the
// code under test is given.
//
// The fence covers every byte of conventional and upper memory outside the open regions (the
// vector table and BIOS data area stay open: the machine itself uses them). Fenced bytes hold a
// canary pattern, and under AddressSanitizer they are also poisoned, so that a read or a write
// outside the open regions is reported at the access, with its stack. Without AddressSanitizer
// only writes can be seen, by `check_fence`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/virtual_pc/machine.h"

namespace fuzz {

// The machine that platform/pc.h reaches, built at the first call and kept for the process.
vpc::Machine& machine();

// A range of linear addresses, [begin, end).
struct Region {
    uint32_t begin = 0;
    uint32_t end = 0;
};

constexpr uint32_t linear(uint16_t segment) { return static_cast<uint32_t>(segment) << 4; }

// Lifts the previous fence, fills every fenced byte with the canary and fences it again, leaving
// only `open` (and the first 500h bytes) reachable. Open bytes are left as they are.
void fence_memory(std::initializer_list<Region> open);

// Stops the run with a report when a fenced byte no longer holds its canary.
void check_fence();

// Writes `count` bytes at a linear address, straight into the machine's memory.
void fill_memory(uint32_t at, const uint8_t* bytes, size_t count);
void set_memory(uint32_t at, uint8_t value, size_t count);
// The machine's memory from a linear address on, for looking at open bytes.
const uint8_t* memory_at(uint32_t at);

// Stops the run with `what` on standard error; libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* what);

inline void expect(bool holds, const char* what) {
    if (!holds) fail(what);
}

// Takes bytes off the front of an input, giving 0 once it is used up.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    uint16_t word() {
        uint16_t high = byte();
        return static_cast<uint16_t>(high << 8 | byte());
    }
    uint32_t dword() {
        uint32_t high = word();
        return high << 16 | word();
    }
    bool empty() const { return position_ >= size_; }
    const uint8_t* rest() const { return data_ + (position_ < size_ ? position_ : size_); }
    size_t rest_size() const { return position_ < size_ ? size_ - position_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace fuzz
