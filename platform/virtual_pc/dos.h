// DOS: the INT 21h services the system uses, for one program that DOS has just loaded.
//
//   memory   4Ah resize, 48h allocate, 49h free, on the arena of memory control blocks
//            (dos_arena.h) that spans conventional memory;
//   files    3Dh open, 3Ch create, 3Fh read, 40h write, 3Eh close, on the mounted host folder
//            (dos_files.h);
//   console  09h print up to '$' on the configured standard output.
// 4Ch (terminate) is pc_calls.cpp's: it unwinds to Machine::run with the status.
//
// The program is a small .COM as DOS loads it: its PSP at program_segment (0800h; the memory
// below stands for the vector table, the BIOS data, the DOS kernel and the resident shell), code
// and data from PSP:0100h, and the start-up routine's 1,024-byte stack above them, so that SS:SP is
// PSP:3500h and the program's footprint is 350h paragraphs. Like every program DOS starts, it owns
// all conventional memory to begin with: one block from the PSP to the top of conventional memory
// (640 KiB by default), which it must shrink with 4Ah before 48h can find anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/pc.h"
#include "platform/virtual_pc/dos_arena.h"
#include "platform/virtual_pc/dos_files.h"
#include "platform/virtual_pc/memory.h"

namespace vpc {

struct DosConfig {
    uint32_t conventional_kib = 640;  // held between the program's footprint and 640
    std::filesystem::path folder = ".";
    std::ostream* standard_output = nullptr;  // nullptr: the host's stdout
};

// One call of 3Fh as the program made it, for tests.
struct DosRead {
    uint16_t handle = 0;
    pc::FarAddress destination;
    uint16_t count = 0;
    uint16_t bytes_read = 0;
    bool granted = false;
};

class Dos {
public:
    static constexpr uint16_t program_segment_prefix = 0x0800;
    static constexpr uint16_t program_image_bytes = 0x3000;  // code and data from PSP:0100h
    static constexpr uint16_t program_stack_bytes = 0x0400;
    static constexpr uint16_t psp_bytes = 0x0100;
    static constexpr uint16_t program_stack_top = psp_bytes + program_image_bytes + program_stack_bytes;
    static constexpr uint16_t program_paragraphs = program_stack_top / pc::paragraph_bytes;
    static constexpr uint16_t conventional_top = 0xA000;  // 640 KiB; the video window follows

    Dos(MemoryBus& bus, Memory& memory, const DosConfig& config);

    uint16_t program_segment() const { return program_segment_prefix; }
    pc::FarAddress stack_top() const { return {program_segment_prefix, program_stack_top}; }

    bool resize_block(uint16_t segment, uint16_t paragraphs);
    bool allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest_free);
    bool free(uint16_t segment);
    bool open(const char* name, uint8_t access, uint16_t& handle);
    bool read(uint16_t handle, pc::FarAddress destination, uint16_t count, uint16_t& bytes_read);
    bool close(uint16_t handle);
    bool create(const char* name, uint16_t attributes, uint16_t& handle);
    bool write(uint16_t handle, pc::FarAddress source, uint16_t count, uint16_t& bytes_written);
    void print(const char* text);

    // For tests and hosts.
    DosError last_error() const { return last_error_; }
    const MemoryArena& arena() const { return arena_; }
    std::vector<ArenaBlock> blocks() const { return arena_.blocks(); }
    int open_files() const { return files_.open_files(); }
    const FileTable& files() const { return files_; }
    // The segment after the last paragraph of conventional memory.
    uint16_t memory_top() const { return arena_.end_segment(); }
    // Every 3Fh call since power-on.
    const std::vector<DosRead>& reads() const { return reads_; }
    // A disk fault: 3Fh call number `n` (counted from 0 since power-on) and every later one fails
    // with "access denied", as a read error does.
    void fail_reads_from(size_t n) { failing_read_ = n; }
    // A disk with `bytes` of room left (FileTable::set_free_bytes): a write beyond it comes back
    // short, without a failure, as on a full disk.
    void set_free_disk_bytes(uint64_t bytes) { files_.set_free_bytes(bytes); }

private:
    bool result(DosError error);

    StandardOutput output_;
    MemoryArena arena_;
    FileTable files_;
    DosError last_error_ = DosError::none;
    std::vector<DosRead> reads_;
    size_t failing_read_ = SIZE_MAX;
};

}  // namespace vpc
