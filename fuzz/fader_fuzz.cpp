// Fader requests with any parameters, and ticks in between.
//
// The input is a list of operations, each an operation byte and its argument bytes:
//   op % 6 = 0  start_fade(count a, mode b % 4, first c, ticks_per_step d), then the colours:
//               the next 3n bytes (n = a, 0 meaning 256), 0 where the input ends; the colours
//               are a host array of exactly 3n bytes
//            1  fade_tick, a % 64 + 1 times (at most 512 ticks per input)
//            2  fade_to_level(level a, ticks_per_step b, first c, count d)
//            3  reset_palettes(a)
//            4  active_fades
//            5  send_slot_colours of slot a % 16, when it is busy
// Ranges that run past entry 255 are asked for on purpose. After every operation: interrupts
// are enabled, active_fades counts the busy slots, no two busy slots share a first entry,
// fade_tick left target_palette alone and moved no component away from its target or past it.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_machine.h"
#include "system/display/fader.h"

namespace {

constexpr unsigned tick_budget = 512;

void check_slots() {
    uint8_t busy = 0;
    for (uint8_t i = 0; i < intro::fade_slot_count; ++i) {
        if (intro::fade_slots[i].active == 0) continue;
        ++busy;
        for (uint8_t j = 0; j < i; ++j) {
            fuzz::expect(intro::fade_slots[j].active == 0 || intro::fade_slots[j].first != intro::fade_slots[i].first,
                         "two busy slots share a first entry");
        }
    }
    fuzz::expect(intro::active_fades() == busy, "active_fades does not count the busy slots");
    fuzz::expect(fuzz::machine().interrupt_flag(), "interrupts left disabled");
}

void tick() {
    uint8_t current[intro::palette_bytes], target[intro::palette_bytes];
    std::memcpy(current, intro::current_palette, sizeof current);
    std::memcpy(target, intro::target_palette, sizeof target);
    intro::fade_tick();
    fuzz::expect(std::memcmp(target, intro::target_palette, sizeof target) == 0, "fade_tick changed target_palette");
    for (uint16_t i = 0; i < intro::palette_bytes; ++i) {
        uint8_t before = current[i], after = intro::current_palette[i], goal = target[i];
        bool between = (before <= after && after <= goal) || (goal <= after && after <= before);
        fuzz::expect(before == after || between, "fade_tick moved a component away from its target");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool fenced = [] {
        fuzz::fence_memory({});
        return true;
    }();
    (void)fenced;
    intro::reset_palettes(0);

    unsigned ticks = 0;
    fuzz::InputReader input(data, size);
    while (!input.empty()) {
        uint8_t op = input.byte();
        switch (op % 6) {
            case 0: {
                uint8_t count = input.byte(), mode = static_cast<uint8_t>(input.byte() % 4);
                uint8_t first = input.byte(), ticks_per_step = input.byte();
                size_t bytes = 3u * (count == 0 ? 256u : count);
                std::unique_ptr<uint8_t[]> colours(new uint8_t[bytes]);
                for (size_t i = 0; i < bytes; ++i) colours[i] = input.byte();
                intro::start_fade(count, mode, first, ticks_per_step, colours.get());
                break;
            }
            case 1: {
                unsigned n = input.byte() % 64u + 1u;
                for (unsigned i = 0; i < n && ticks < tick_budget; ++i, ++ticks) tick();
                break;
            }
            case 2: {
                uint8_t level = input.byte(), ticks_per_step = input.byte(), first = input.byte(), count = input.byte();
                intro::fade_to_level(level, ticks_per_step, first, count);
                break;
            }
            case 3: intro::reset_palettes(input.byte()); break;
            case 4: break;  // check_slots asks active_fades
            default: {
                const intro::fade_slot& slot = intro::fade_slots[input.byte() % intro::fade_slot_count];
                if (slot.active != 0) intro::send_slot_colours(slot);
                break;
            }
        }
        check_slots();
    }
    fuzz::check_fence();
    return 0;
}
