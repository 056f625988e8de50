// Reading the software PC's interrupt-flag log (Machine::set_flag_logging) for the operations that
// must keep interrupts disabled from their first access to the key queue or the fader's slots
// until they return. Shared by the keyboard's and the fader's tests.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"
#include "system/display/fader.h"
#include "system/keyboard/keyboard.h"

namespace critical_sections {

inline std::string state_name(const volatile void* state) {
    auto* at = static_cast<const volatile uint8_t*>(state);
    auto* queue = reinterpret_cast<const volatile uint8_t*>(intro::key_queue);
    auto* slots = reinterpret_cast<const volatile uint8_t*>(intro::fade_slots);
    std::ostringstream name;
    if (at == reinterpret_cast<const volatile uint8_t*>(&intro::key_count)) {
        name << "key_count";
    } else if (at >= queue && at < queue + sizeof intro::key_queue) {
        name << "key_queue[" << (at - queue) << "]";
    } else if (at >= slots && at < slots + sizeof intro::fade_slots) {
        name << "fade_slots[" << (at - slots) / sizeof(intro::fade_slot) << "]";
    } else {
        name << "unknown state";
    }
    return name.str();
}

// How many critical sections an operation may make: one, or (wait_key, which calls
// clear_key_queue and then get_key until a press comes) any number.
enum class Sections { one, several };

// The first place where the main flow's records (an interrupt handler's are left out) break the
// rule, or "" when they keep it: each access to shared state lies in a critical section that the
// operation opened itself (its own disable_interrupts, no enable_interrupts since), so the flag is
// clear there whatever it was at entry; and the operation's last platform call is
// enable_interrupts, so nothing it does on the machine follows its last section.
inline std::string breach(const std::vector<vpc::FlagRecord>& log, Sections sections) {
    using Kind = vpc::FlagRecord::Kind;
    bool open = false;
    int accesses = 0;
    int sections_with_access = 0;
    bool access_in_this_section = false;
    const vpc::FlagRecord* last = nullptr;
    for (const vpc::FlagRecord& record : log) {
        if (record.in_handler) continue;
        last = &record;
        switch (record.kind) {
            case Kind::disable_interrupts:
                open = true;
                access_in_this_section = false;
                break;
            case Kind::enable_interrupts: open = false; break;
            case Kind::shared_state: {
                ++accesses;
                std::string what = "access " + std::to_string(accesses) + " (" + state_name(record.state) + ")";
                if (record.interrupt_flag) return what + " with interrupts enabled";
                if (!open) return what + " before the operation's own disable_interrupts";
                if (!access_in_this_section) ++sections_with_access;
                access_in_this_section = true;
                break;
            }
            case Kind::call: break;
        }
    }
    if (accesses == 0) return "no access to shared state recorded";
    if (sections == Sections::one && sections_with_access != 1)
        return std::to_string(sections_with_access) + " critical sections where there is one";
    if (last->kind != Kind::enable_interrupts)
        return std::string("the last platform call is ") + (last->call ? last->call : "an access") +
               ", not enable_interrupts";
    return "";
}

// Runs `operation` entered with the flag set and with it clear, and expects the rule kept and
// the flag set on return each time.
template <typename Given, typename Operation>
void expect_critical_section(vpc::Machine& machine, const char* what, Sections sections, Given given,
                             Operation operation) {
    for (bool entered_enabled : {true, false}) {
        given();
        if (entered_enabled)
            pc::enable_interrupts();
        else
            pc::disable_interrupts();
        machine.clear_flag_log();
        machine.set_flag_logging(true);
        operation();
        machine.set_flag_logging(false);
        std::string entry = entered_enabled ? "entered with interrupts enabled" : "entered with interrupts disabled";
        EXPECT_EQ(breach(machine.flag_log(), sections), "") << what << ", " << entry;
        EXPECT_TRUE(machine.interrupt_flag()) << what << ", " << entry;
        pc::enable_interrupts();
    }
}

}  // namespace critical_sections
