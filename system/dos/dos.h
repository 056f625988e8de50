// Memory blocks and file access: the system's thin layer over the DOS memory and file services.
// No state of its own; every operation reports success or failure as a flag and never passes a
// DOS error code on.
#pragma once

#include <stdint.h>

#include "platform/pc.h"

namespace intro {

// One entry of an allocation table. A table ends with an entry whose size is 0; the destination
// of that entry is never read.
struct AllocationEntry {
    uint16_t paragraphs = 0;
    uint16_t* destination = nullptr;
};

constexpr uint16_t file_read_size = 0x8000;  // bytes per read of load_file

// One block per entry, in table order; stops at the first refusal, keeping earlier blocks.
bool allocate_blocks(const AllocationEntry* table);
bool allocate_block(uint16_t paragraphs, uint16_t& block);
bool free_block(uint16_t block);

// Reads the whole file `name` to `destination`, 32,768 bytes a read, never writing past `room`
// bytes from the destination. A file longer than the room, or a read that DOS refuses, closes
// the handle and reports failure.
bool load_file(const char* name, pc::FarAddress destination, uint32_t room);

bool open_or_create(const char* name, uint16_t& handle);
// Writes `count` bytes at the file's position. A write that DOS cuts short (a full disk) fails
// too: DOS reports no error then, only a smaller count, which the second form hands on.
bool write_block(uint16_t handle, uint16_t count, pc::FarAddress data);
bool write_block(uint16_t handle, uint16_t count, pc::FarAddress data, uint16_t& bytes_written);
bool close_file(uint16_t handle);

}  // namespace intro
