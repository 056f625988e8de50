// Palette fader: 16 jobs that set, fade or flash ranges of the 256 DAC colours, one tick at a time.
#pragma once

#include <stdint.h>

#include "platform/pc.h"

namespace intro {

namespace fade_mode {
constexpr uint8_t set = 0;
constexpr uint8_t fade = 1;
constexpr uint8_t flash = 2;
}  // namespace fade_mode

constexpr uint8_t fade_slot_count = 16;
constexpr uint16_t palette_bytes = 768;
constexpr uint8_t slot_busy = 0xFF;

struct fade_slot {
    uint8_t active = 0;
    uint8_t mode = 0;
    uint8_t first = 0;
    uint8_t count = 0;
    uint8_t tick = 0;
    uint8_t ticks_per_step = 0;
    uint16_t byte_index = 0;
};

extern uint8_t current_palette[palette_bytes];
extern uint8_t target_palette[palette_bytes];
extern fade_slot fade_slots[fade_slot_count];

void reset_palettes(uint8_t value);
// A job over entries `first` on, towards `colours`: count colours of three bytes anywhere in
// memory (a DOS block, the video window), or in the program's own data (the second form, for
// tables and palettes of the data area, such as picture_palette).
void start_fade(uint8_t count, uint8_t mode, uint8_t first, uint8_t ticks_per_step, pc::FarAddress colours);
void start_fade(uint8_t count, uint8_t mode, uint8_t first, uint8_t ticks_per_step, const uint8_t* colours);
void fade_tick();
void send_slot_colours(const fade_slot& slot);
void fade_to_level(uint8_t level, uint8_t ticks_per_step, uint8_t first, uint8_t count);
uint8_t active_fades();

}  // namespace intro
