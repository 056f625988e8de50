// DOS: the memory arena and the file services of INT 21h, on a mounted host folder.
//
// (Stub: the memory arena and files are built by the DOS unit's owner.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>

#include "platform/pc.h"
#include "platform/virtual_pc/memory.h"

namespace vpc {

struct DosConfig {
    uint32_t conventional_kib = 640;
    std::filesystem::path folder = ".";
    std::ostream* standard_output = nullptr;  // nullptr: the host's stdout
};

class Dos {
public:
    Dos(MemoryBus& bus, Memory& memory, DosConfig config);

    uint16_t program_segment() const;
    pc::FarAddress stack_top() const;

    bool resize_block(uint16_t segment, uint16_t paragraphs);
    bool allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest_free);
    bool free(uint16_t segment);
    bool open(const char* name, uint8_t access, uint16_t& handle);
    bool read(uint16_t handle, pc::FarAddress destination, uint16_t count, uint16_t& bytes_read);
    bool close(uint16_t handle);
    bool create(const char* name, uint16_t attributes, uint16_t& handle);
    bool write(uint16_t handle, pc::FarAddress source, uint16_t count, uint16_t& bytes_written);
    void print(const char* text);

private:
    MemoryBus& bus_;
    Memory& memory_;
    DosConfig config_;
};

}  // namespace vpc
