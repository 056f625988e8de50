// The .COM program's first instructions and the keyboard interrupt's way in.
//
// DOS loads a .COM file at offset 100h of one segment, with CS = DS = ES = SS = the program
// segment prefix and the stack at the top of that 64 KiB. The start-up moves the stack to the
// 1,024 bytes that the linker script reserves above the data, so that the resize of the program's
// block (stack segment + SP / 16 - PSP paragraphs) gives back everything above it.
//
// The compiler's code (g++ -m16) is 32-bit code behind size prefixes: it addresses memory with
// 32-bit registers, so ESP and every pointer must have their upper 16 bits clear, and it assumes
// DS = ES = SS and the direction flag clear, as on a flat 32-bit machine.
#include <stdint.h>

#include "platform/msdos/msdos.h"
#include "platform/pc.h"
#include "system/sequence/sequence.h"

extern "C" {
// The handler that the interrupt entry calls.
pc::InterruptHandler msdos_interrupt_handler = nullptr;
// Where the interrupted code's stack was, while the handler runs on its own.
uint32_t msdos_interrupted_esp = 0;
uint16_t msdos_interrupted_ss = 0;

[[noreturn]] void msdos_run();
}

namespace msdos {

uint16_t program_segment_prefix = 0;
pc::FarAddress initial_stack_top{};

}  // namespace msdos

// The entry at 100h, and the interrupt entry. msdos_data_segment lives in the code segment (this
// section), so that the interrupt entry finds it whatever DS holds when the interrupt arrives.
asm(R"(
    .section .text.com_start, "ax", @progbits
    .globl com_start
com_start:
    cli
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $stack_top, %esp
    sti
    cld
    movw $bss_start, %di
    movw $bss_end, %cx
    subw %di, %cx
    xorl %eax, %eax
    rep stosb
    xorl %ebp, %ebp
    calll msdos_run

    .section .text.msdos_interrupt_entry, "ax", @progbits
    .globl msdos_interrupt_entry
msdos_interrupt_entry:
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw %cs:msdos_code_data_segment, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ss, msdos_interrupted_ss
    movl %esp, msdos_interrupted_esp
    movw %ax, %ss
    movl $msdos_interrupt_stack_top, %esp
    cld
    calll *msdos_interrupt_handler
    movw msdos_interrupted_ss, %ss
    movl msdos_interrupted_esp, %esp
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    iretw
    .globl msdos_code_data_segment
msdos_code_data_segment:
    .word 0

    .section .bss.msdos_interrupt_stack, "aw", @nobits
    .balign 16
    .skip 512
msdos_interrupt_stack_top:

    .text
)");

extern "C" uint8_t stack_top[];
// Written by the start-up; the interrupt entry reads it through CS, the one segment register that
// it can trust when the interrupt arrives.
extern "C" uint16_t msdos_code_data_segment;

extern "C" [[noreturn]] void msdos_run() {
    uint16_t segment = 0;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    msdos::program_segment_prefix = segment;
    msdos::initial_stack_top = pc::FarAddress{segment, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(stack_top))};
    // The code segment is the data segment in a .COM program, so DS reaches this word of code.
    msdos_code_data_segment = segment;
    intro::main();
}
