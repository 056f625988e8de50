#include "system/dos/dos.h"

namespace intro {

namespace {

constexpr uint16_t read_segment_step = file_read_size / pc::paragraph_bytes;  // 800h

// The far address `position` bytes after `start`, normalised so that the offset stays below 16
// above start's own.
pc::FarAddress advanced(pc::FarAddress start, uint32_t position) {
    uint32_t total = start.offset + position;
    return pc::FarAddress{static_cast<uint16_t>(start.segment + (total >> 4)), static_cast<uint16_t>(total & 0xFu)};
}

}  // namespace

bool allocate_blocks(const AllocationEntry* table) {
    for (const AllocationEntry* entry = table; entry->paragraphs != 0; ++entry) {
        uint16_t block = 0;
        if (!allocate_block(entry->paragraphs, block)) return false;
        *entry->destination = block;
    }
    return true;
}

bool allocate_block(uint16_t paragraphs, uint16_t& block) {
    uint16_t segment = 0;
    uint16_t largest_free = 0;
    if (!pc::dos_allocate(paragraphs, segment, largest_free)) return false;
    block = segment;
    return true;
}

bool free_block(uint16_t block) { return pc::dos_free(block); }

bool load_file(const char* name, pc::FarAddress destination, uint32_t room) {
    uint16_t handle = 0;
    if (!pc::dos_open(name, pc::dos_access_read, handle)) return false;

    // Full reads of 32,768 bytes, the destination's segment advancing by 800h each time, until a
    // read returns nothing. The last read before the room's end asks only for what is left of it.
    pc::FarAddress at = destination;
    uint32_t used = 0;
    for (;;) {
        uint32_t left = room - used;
        if (left == 0) break;
        uint16_t count = left < file_read_size ? static_cast<uint16_t>(left) : file_read_size;
        uint16_t bytes_read = 0;
        if (!pc::dos_read(handle, at, count, bytes_read)) {
            close_file(handle);
            return false;
        }
        if (bytes_read == 0) {
            close_file(handle);
            return true;
        }
        used += count;
        at.segment = static_cast<uint16_t>(at.segment + read_segment_step);
    }

    // The room is full. One byte more, read into its own last byte, tells whether the file ended
    // exactly there (nothing comes back, nothing changes) or goes on (the load fails).
    uint16_t bytes_read = 0;
    bool ended = room > 0 && pc::dos_read(handle, advanced(destination, room - 1), 1, bytes_read) && bytes_read == 0;
    close_file(handle);
    return ended;
}

bool open_or_create(const char* name, uint16_t& handle) {
    if (pc::dos_open(name, pc::dos_access_write_deny_all, handle)) return true;
    return pc::dos_create(name, pc::dos_attributes_normal, handle);
}

bool write_block(uint16_t handle, uint16_t count, pc::FarAddress data, uint16_t& bytes_written) {
    bytes_written = 0;
    if (!pc::dos_write(handle, data, count, bytes_written)) return false;
    return bytes_written == count;
}

bool write_block(uint16_t handle, uint16_t count, pc::FarAddress data) {
    uint16_t bytes_written = 0;
    return write_block(handle, count, data, bytes_written);
}

bool close_file(uint16_t handle) { return pc::dos_close(handle); }

}  // namespace intro
