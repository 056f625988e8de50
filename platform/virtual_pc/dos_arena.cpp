#include "platform/virtual_pc/dos_arena.h"

namespace vpc {
namespace {

constexpr uint32_t mcb_signature = 0;
constexpr uint32_t mcb_owner = 1;
constexpr uint32_t mcb_size = 3;
constexpr uint32_t mcb_name = 8;
constexpr uint32_t mcb_name_bytes = 8;

uint32_t base(uint16_t mcb) { return static_cast<uint32_t>(mcb) << 4; }

}  // namespace

MemoryArena::MemoryArena(Memory& memory, uint16_t first_mcb, uint16_t end_segment, uint16_t owner, const char* name)
    : memory_(memory), first_mcb_(first_mcb), end_segment_(end_segment) {
    ArenaBlock whole{first_mcb, static_cast<char>(signature_last), owner,
                     static_cast<uint16_t>(end_segment - first_mcb - 1)};
    write_block(whole);
    for (uint32_t i = 0; i < mcb_name_bytes; ++i) {
        uint8_t c = name != nullptr && name[i] != '\0' ? static_cast<uint8_t>(name[i]) : 0;
        memory_.write(base(first_mcb) + mcb_name + i, c);
        if (c == 0) name = nullptr;
    }
}

bool MemoryArena::read_block(uint16_t mcb, ArenaBlock& block) const {
    if (mcb < first_mcb_ || mcb >= end_segment_) return false;
    uint32_t at = base(mcb);
    uint8_t signature = memory_.read(at + mcb_signature);
    if (signature != signature_middle && signature != signature_last) return false;
    block.mcb = mcb;
    block.signature = static_cast<char>(signature);
    block.owner = static_cast<uint16_t>(memory_.read(at + mcb_owner) | memory_.read(at + mcb_owner + 1) << 8);
    block.paragraphs = static_cast<uint16_t>(memory_.read(at + mcb_size) | memory_.read(at + mcb_size + 1) << 8);
    // A block must end inside conventional memory, and the last one exactly at its end.
    uint32_t next = static_cast<uint32_t>(mcb) + 1 + block.paragraphs;
    if (next > end_segment_) return false;
    if (signature == signature_last && next != end_segment_) return false;
    if (signature == signature_middle && next == end_segment_) return false;
    return true;
}

void MemoryArena::write_block(const ArenaBlock& block) {
    uint32_t at = base(block.mcb);
    memory_.write(at + mcb_signature, static_cast<uint8_t>(block.signature));
    memory_.write(at + mcb_owner, static_cast<uint8_t>(block.owner));
    memory_.write(at + mcb_owner + 1, static_cast<uint8_t>(block.owner >> 8));
    memory_.write(at + mcb_size, static_cast<uint8_t>(block.paragraphs));
    memory_.write(at + mcb_size + 1, static_cast<uint8_t>(block.paragraphs >> 8));
}

std::vector<ArenaBlock> MemoryArena::blocks() const {
    std::vector<ArenaBlock> chain;
    ArenaBlock block;
    uint16_t mcb = first_mcb_;
    while (read_block(mcb, block)) {
        chain.push_back(block);
        if (block.signature == static_cast<char>(signature_last)) break;
        mcb = static_cast<uint16_t>(mcb + 1 + block.paragraphs);
    }
    return chain;
}

uint16_t MemoryArena::largest_free() const {
    uint32_t largest = 0;
    uint32_t run = 0;  // free neighbours join into one block with their MCBs
    bool in_run = false;
    for (const ArenaBlock& b : blocks()) {
        if (!b.free()) {
            in_run = false;
            continue;
        }
        run = in_run ? run + 1 + b.paragraphs : b.paragraphs;
        in_run = true;
        if (run > largest) largest = run;
    }
    return static_cast<uint16_t>(largest > 0xFFFF ? 0xFFFF : largest);
}

void MemoryArena::join_free_after(ArenaBlock& block) {
    ArenaBlock next;
    while (block.signature != static_cast<char>(signature_last) &&
           read_block(static_cast<uint16_t>(block.mcb + 1 + block.paragraphs), next) && next.free()) {
        uint32_t joined = static_cast<uint32_t>(block.paragraphs) + 1 + next.paragraphs;
        if (joined > 0xFFFF) break;  // a size must fit the MCB's 16 bits
        block.paragraphs = static_cast<uint16_t>(joined);
        block.signature = next.signature;
    }
    write_block(block);
}

void MemoryArena::split(ArenaBlock& block, uint16_t paragraphs) {
    if (block.paragraphs <= paragraphs) return;
    ArenaBlock rest{static_cast<uint16_t>(block.mcb + 1 + paragraphs), block.signature, 0,
                    static_cast<uint16_t>(block.paragraphs - paragraphs - 1)};
    block.paragraphs = paragraphs;
    block.signature = static_cast<char>(signature_middle);
    write_block(block);
    write_block(rest);
    join_free_after(rest);
}

bool MemoryArena::find(uint16_t segment, ArenaBlock& block, DosError& error) const {
    uint16_t mcb = first_mcb_;
    for (;;) {
        if (!read_block(mcb, block)) {
            error = DosError::arena_trashed;
            return false;
        }
        if (block.segment() == segment) return true;
        if (block.signature == static_cast<char>(signature_last) || block.segment() > segment) {
            error = DosError::invalid_block;
            return false;
        }
        mcb = static_cast<uint16_t>(mcb + 1 + block.paragraphs);
    }
}

DosError MemoryArena::allocate(uint16_t owner, uint16_t paragraphs, uint16_t& segment, uint16_t& largest_free) {
    largest_free = 0;
    uint16_t mcb = first_mcb_;
    ArenaBlock block;
    for (;;) {
        if (!read_block(mcb, block)) return DosError::arena_trashed;
        if (block.free()) {
            join_free_after(block);
            if (block.paragraphs >= paragraphs) {
                split(block, paragraphs);
                block.owner = owner;
                write_block(block);
                segment = block.segment();
                return DosError::none;
            }
            if (block.paragraphs > largest_free) largest_free = block.paragraphs;
        }
        if (block.signature == static_cast<char>(signature_last)) return DosError::insufficient_memory;
        mcb = static_cast<uint16_t>(mcb + 1 + block.paragraphs);
    }
}

DosError MemoryArena::free(uint16_t segment) {
    ArenaBlock block;
    DosError error = DosError::none;
    if (!find(segment, block, error)) return error;
    block.owner = 0;
    write_block(block);
    return DosError::none;
}

DosError MemoryArena::resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
    largest = 0;
    ArenaBlock block;
    DosError error = DosError::none;
    if (!find(segment, block, error)) return error;
    if (paragraphs <= block.paragraphs) {
        split(block, paragraphs);
        return DosError::none;
    }
    // Growing: what the free blocks after it add, if that is enough.
    uint32_t room = block.paragraphs;
    char last_signature = block.signature;
    ArenaBlock next;
    uint16_t at = static_cast<uint16_t>(block.mcb + 1 + block.paragraphs);
    while (last_signature != static_cast<char>(signature_last) && read_block(at, next) && next.free() &&
           room + 1 + next.paragraphs <= 0xFFFF) {
        room += 1u + next.paragraphs;
        last_signature = next.signature;
        at = static_cast<uint16_t>(next.mcb + 1 + next.paragraphs);
    }
    if (room < paragraphs) {
        largest = static_cast<uint16_t>(room);
        return DosError::insufficient_memory;
    }
    block.paragraphs = static_cast<uint16_t>(room);
    block.signature = last_signature;
    write_block(block);
    split(block, paragraphs);
    return DosError::none;
}

}  // namespace vpc
