# The .COM program's first instructions and the keyboard interrupt's way in.
#
# DOS loads a .COM file at offset 100h of one segment, with CS = DS = ES = SS = the program
# segment prefix and the stack at the top of that 64 KiB. The start-up moves the stack to the
# 1,024 bytes that the linker script reserves above the zeroed data, its top on a paragraph, so
# that the resize of the program's block (stack segment + SP / 16 - PSP paragraphs) gives back
# everything above it and cuts nothing off the stack.
        .code16
        .arch   i186,nojumps
        .intel_syntax noprefix
        .include "abi.inc"

        .section .text.start, "ax", @progbits
        .globl  start
start:
        cli
        mov     ax, cs
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, offset stack_top
        sti
        cld
        # The data that the file does not hold starts as zeros.
        mov     di, offset bss_start
        mov     cx, offset bss_end
        sub     cx, di
        shr     cx, 1
        xor     ax, ax
        rep     stosw
        xor     bp, bp
        jmp     main

# program_segment and stack_top of platform/pc.h, as the sequence's resize needs them.
# Out: AX = the program segment prefix, BX:CX = SS:SP as the start-up set it.
        .section .text.program_block, "ax", @progbits
        .globl  program_block
program_block:
        mov     ax, cs
        mov     bx, ax
        mov     cx, offset stack_top
        ret

# interrupt_entry: the far address to store in the vector table for `handler` (AX). There is one
# entry, so the machine holds one handler, the one given last: the keyboard's.
# Out: AX = segment, BX = offset.
        .section .text.interrupt_entry, "ax", @progbits
        .globl  interrupt_entry
interrupt_entry:
        mov     word ptr [interrupt_handler], ax
        mov     ax, cs
        mov     bx, offset interrupt_stub
        ret

# The entry stored in the vector table. The interrupt can come while DOS reads a picture on its
# own stack, so the handler runs on a stack of its own in the program's data; DS and ES are the
# program's segment (CS, the one segment register that can be trusted here) and the direction
# flag is clear, as every routine expects. Every register is put back before iret.
        .section .text.interrupt_stub, "ax", @progbits
interrupt_stub:
        pusha
        push    ds
        push    es
        mov     ax, cs
        mov     ds, ax
        mov     es, ax
        mov     word ptr [interrupted_ss], ss
        mov     word ptr [interrupted_sp], sp
        mov     ss, ax
        mov     sp, offset interrupt_stack_top
        cld
        call    word ptr [interrupt_handler]
        mov     ss, word ptr [interrupted_ss]
        mov     sp, word ptr [interrupted_sp]
        pop     es
        pop     ds
        popa
        iret

        .section .bss.interrupt_entry, "aw", @nobits
        .balign 2
interrupt_handler:
        .skip   2
interrupted_ss:
        .skip   2
interrupted_sp:
        .skip   2
        .balign 16
        .skip   512
interrupt_stack_top:
