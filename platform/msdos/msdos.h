// What the real machine's start-up and interrupt entry share with its platform calls.
#pragma once

#include <stdint.h>

#include "platform/pc.h"

extern "C" {
// The assembly entry stored in the vector table: saves every register, loads the program's
// segment into DS, ES and SS, switches to a stack of its own, calls msdos_interrupt_handler and
// returns with iret.
void msdos_interrupt_entry();
extern pc::InterruptHandler msdos_interrupt_handler;
}

namespace msdos {

// Recorded by the start-up before the system's main runs.
extern uint16_t program_segment_prefix;
extern pc::FarAddress initial_stack_top;

}  // namespace msdos
