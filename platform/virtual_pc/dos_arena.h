// DOS memory arena: the chain of memory control blocks (MCBs) in conventional memory that
// INT 21h functions 48h (allocate), 49h (free) and 4Ah (resize) work on.
//
// Each block is preceded by a one-paragraph MCB:
//   byte 0      signature: 'M' (another block follows) or 'Z' (the last block)
//   bytes 1-2   owner: the PSP segment of the owning process, 0 when the block is free
//   bytes 3-4   size of the block in paragraphs, not counting the MCB itself
//   bytes 8-15  the owner's name (DOS 4 and later), zero-padded
// The block's own segment is the MCB's segment + 1. The chain runs without gaps from the first
// MCB to the end of conventional memory. As in DOS, allocation is first fit, free blocks are joined
// with the free blocks after them whenever the chain is walked, and a block that does not lead to
// a valid MCB makes the arena "trashed".
#pragma once

#include <cstdint>
#include <vector>

#include "platform/virtual_pc/memory.h"

namespace vpc {

// DOS error codes of the memory functions.
enum class DosError : uint16_t {
    none = 0x00,
    invalid_function = 0x01,
    file_not_found = 0x02,
    path_not_found = 0x03,
    too_many_open_files = 0x04,
    access_denied = 0x05,
    invalid_handle = 0x06,
    arena_trashed = 0x07,
    insufficient_memory = 0x08,
    invalid_block = 0x09,
    invalid_access = 0x0C,
};

struct ArenaBlock {
    uint16_t mcb = 0;  // segment of the control block; the block itself starts at mcb + 1
    char signature = 'Z';
    uint16_t owner = 0;
    uint16_t paragraphs = 0;

    uint16_t segment() const { return static_cast<uint16_t>(mcb + 1); }
    bool free() const { return owner == 0; }
};

class MemoryArena {
public:
    static constexpr uint8_t signature_middle = 'M';
    static constexpr uint8_t signature_last = 'Z';

    // One block from `first_mcb` to `end_segment` (exclusive), owned by `owner`.
    MemoryArena(Memory& memory, uint16_t first_mcb, uint16_t end_segment, uint16_t owner, const char* name);

    DosError allocate(uint16_t owner, uint16_t paragraphs, uint16_t& segment, uint16_t& largest_free);
    DosError free(uint16_t segment);
    // On insufficient_memory `largest` is the most the block could grow to.
    DosError resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);

    // The chain as it stands, for tests; stops at the first invalid MCB.
    std::vector<ArenaBlock> blocks() const;
    // The largest free block, free neighbours counted as one.
    uint16_t largest_free() const;
    uint16_t first_mcb() const { return first_mcb_; }
    uint16_t end_segment() const { return end_segment_; }

private:
    bool read_block(uint16_t mcb, ArenaBlock& block) const;
    void write_block(const ArenaBlock& block);
    // The block whose data starts at `segment`, walking the chain; false when it is no block.
    bool find(uint16_t segment, ArenaBlock& block, DosError& error) const;
    // Joins `block` (free) with the free blocks that follow it.
    void join_free_after(ArenaBlock& block);
    // Cuts `block` to `paragraphs`, the rest becoming a free block after it.
    void split(ArenaBlock& block, uint16_t paragraphs);

    Memory& memory_;
    uint16_t first_mcb_;
    uint16_t end_segment_;
};

}  // namespace vpc
