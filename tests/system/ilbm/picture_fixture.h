// A software PC in mode 12h with the picture buffers in free memory, for the picture tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"
#include "system/display/display.h"
#include "system/ilbm/picture.h"

namespace picture_test {

constexpr uint16_t load_segment = 0x1000;
constexpr uint16_t picture_segment = 0x4000;

struct PictureMachine : ::testing::Test {
    vpc::Machine machine;
    vpc::Vga& vga = machine.vga();

    void SetUp() override {
        intro::load_buffer = load_segment;
        intro::picture_buffer = picture_segment;
        std::memset(intro::picture_palette, 0, sizeof intro::picture_palette);
        pc::bios_set_video_mode(intro::video_mode_640x480x16);
        pc::bios_set_palette_registers(intro::palette_registers);
        intro::clear_video_memory();
    }
    uint8_t* load_bytes() { return machine.memory().data() + load_segment * 16u; }
    uint8_t* picture_bytes() { return machine.memory().data() + picture_segment * 16u; }
    void load(const std::vector<uint8_t>& file) {
        std::memset(load_bytes(), 0, intro::picture_bytes);
        std::memcpy(load_bytes(), file.data(), file.size() < intro::picture_bytes ? file.size() : intro::picture_bytes);
    }
    // Plane p of the screen as picture_buffer would hold it: byte r * 320 + p * 80 + column.
    bool screen_matches_picture_buffer() {
        for (int p = 0; p < 4; ++p) {
            for (uint32_t r = 0; r < 480; ++r) {
                if (std::memcmp(vga.plane(p) + r * 80, picture_bytes() + r * 320 + static_cast<uint32_t>(p) * 80, 80) !=
                    0)
                    return false;
            }
        }
        return true;
    }
};

}  // namespace picture_test
