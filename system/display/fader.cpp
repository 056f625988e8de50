// Palette fader. Sixteen jobs move ranges of `current_palette` towards `target_palette` one tick
// at a time and send what they move to the DAC through set_dac.
//
// A range that would run past entry 255 is clipped to the entries up to 255: no operation reads
// or writes a byte outside the two 768-byte palettes or beyond the caller's colours for those
// entries. The slot keeps its `count` as passed.
//
// Each visit of a slot is announced with pc::shared_state_access, so that a machine that watches
// the interrupt flag sees where the job table is touched; on the real machine it is nothing.
#include "system/display/fader.h"

#include "platform/pc.h"
#include "system/display/display.h"

namespace intro {

uint8_t current_palette[palette_bytes] = {};
uint8_t target_palette[palette_bytes] = {};
fade_slot fade_slots[fade_slot_count] = {};

namespace {

constexpr uint16_t palette_entries = 256;
constexpr uint8_t slot_free = 0;

// Entries of a range from `first`: `count` (0 meaning 256), clipped at the end of the palettes.
uint16_t range_entries(uint8_t first, uint8_t count) {
    uint16_t n = count == 0 ? palette_entries : count;
    uint16_t room = static_cast<uint16_t>(palette_entries - first);
    return n < room ? n : room;
}

uint16_t slot_entries(const fade_slot& slot) { return range_entries(slot.first, slot.count); }

// set_dac's 8-bit count, 0 standing for 256.
void send_range(const fade_slot& slot, const uint8_t* palette) {
    set_dac(slot.first, static_cast<uint8_t>(slot_entries(slot)), palette + slot.byte_index);
}

void serve_set(fade_slot& slot) {
    uint16_t components = static_cast<uint16_t>(slot_entries(slot) * 3u);
    for (uint16_t i = 0; i < components; ++i)
        current_palette[slot.byte_index + i] = target_palette[slot.byte_index + i];
    send_slot_colours(slot);
    slot.active = slot_free;
}

void serve_fade(fade_slot& slot) {
    ++slot.tick;
    if (slot.tick != slot.ticks_per_step) return;
    slot.tick = 0;
    uint16_t components = static_cast<uint16_t>(slot_entries(slot) * 3u);
    uint16_t settled = 0;
    for (uint16_t i = 0; i < components; ++i) {
        uint8_t& c = current_palette[slot.byte_index + i];
        uint8_t t = target_palette[slot.byte_index + i];
        if (c == t) {
            ++settled;
        } else if (c > t) {
            --c;
        } else {
            ++c;
        }
    }
    send_slot_colours(slot);
    if (settled == components) slot.active = slot_free;
}

void serve_flash(fade_slot& slot) {
    if (slot.tick == 0) {
        send_range(slot, target_palette);
        slot.tick = 1;
    } else if (slot.tick == slot.ticks_per_step) {
        send_slot_colours(slot);
        slot.active = slot_free;
    } else {
        ++slot.tick;
    }
}

// The slot for a new job: the busy one with the same `first`, else the first free one; filled
// with the job, or nullptr when all 16 are busy with other ranges. Interrupts are disabled.
fade_slot* take_slot(uint8_t count, uint8_t mode, uint8_t first, uint8_t ticks_per_step) {
    fade_slot* chosen = nullptr;
    for (fade_slot& slot : fade_slots) {
        pc::shared_state_access(&slot);
        if (slot.active != slot_free && slot.first == first) {
            chosen = &slot;
            break;
        }
    }
    if (chosen == nullptr) {
        for (fade_slot& slot : fade_slots) {
            pc::shared_state_access(&slot);
            if (slot.active == slot_free) {
                chosen = &slot;
                break;
            }
        }
    }
    if (chosen == nullptr) return nullptr;
    pc::shared_state_access(chosen);
    chosen->active = slot_busy;
    chosen->mode = mode;
    chosen->first = first;
    chosen->count = count;
    chosen->tick = 0;
    chosen->ticks_per_step = ticks_per_step;
    chosen->byte_index = static_cast<uint16_t>(first * 3u);
    return chosen;
}

// The target bytes a new job takes from its colours.
uint16_t job_components(const fade_slot& slot) {
    pc::shared_state_access(&slot);
    return static_cast<uint16_t>(slot_entries(slot) * 3u);
}

}  // namespace

void reset_palettes(uint8_t value) {
    pc::disable_interrupts();
    for (fade_slot& slot : fade_slots) {
        pc::shared_state_access(&slot);
        slot.active = slot_free;
    }
    for (uint16_t i = 0; i < palette_bytes; ++i) {
        current_palette[i] = value;
        target_palette[i] = value;
    }
    set_dac(0, 0, current_palette);
    pc::enable_interrupts();
}

void start_fade(uint8_t count, uint8_t mode, uint8_t first, uint8_t ticks_per_step, pc::FarAddress colours) {
    pc::disable_interrupts();
    if (fade_slot* slot = take_slot(count, mode, first, ticks_per_step))
        pc::copy_from_far(target_palette + slot->byte_index, colours, job_components(*slot));
    pc::enable_interrupts();
}

void start_fade(uint8_t count, uint8_t mode, uint8_t first, uint8_t ticks_per_step, const uint8_t* colours) {
    pc::disable_interrupts();
    if (fade_slot* slot = take_slot(count, mode, first, ticks_per_step)) {
        uint16_t components = job_components(*slot);
        for (uint16_t i = 0; i < components; ++i) target_palette[slot->byte_index + i] = colours[i];
    }
    pc::enable_interrupts();
}

void fade_tick() {
    for (fade_slot& slot : fade_slots) {
        pc::shared_state_access(&slot);
        if (slot.active == slot_free) continue;
        switch (slot.mode) {
            case fade_mode::set: serve_set(slot); break;
            case fade_mode::fade: serve_fade(slot); break;
            case fade_mode::flash: serve_flash(slot); break;
            default: break;  // never served: stays busy until replaced or reset
        }
    }
}

void send_slot_colours(const fade_slot& slot) { send_range(slot, current_palette); }

void fade_to_level(uint8_t level, uint8_t ticks_per_step, uint8_t first, uint8_t count) {
    uint16_t byte_index = static_cast<uint16_t>(first * 3u);
    uint16_t components = static_cast<uint16_t>(range_entries(first, count) * 3u);
    for (uint16_t i = 0; i < components; ++i) target_palette[byte_index + i] = level;
    start_fade(count, fade_mode::fade, first, ticks_per_step, target_palette + byte_index);
}

uint8_t active_fades() {
    uint8_t busy = 0;
    for (const fade_slot& slot : fade_slots) {
        pc::shared_state_access(&slot);
        if (slot.active != slot_free) ++busy;
    }
    return busy;
}

}  // namespace intro
