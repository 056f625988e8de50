# Display adapter operations: fixed sequences of port accesses and window writes for mode 12h.
# None keeps state. Index/data pairs run with interrupts as the caller has them: no interrupt
# handler of the system touches the adapter. (The C++ module's set-ups for the unchained
# 256-colour mode, split screen and panning have no caller in the intro, so they are not part of
# this program.)
        .code16
        .arch   i186,nojumps
        .intel_syntax noprefix
        .include "abi.inc"

        .equ    sequencer_map_mask, 0x02
        .equ    all_planes, 0x0F
        .equ    video_words, 0x8000             # 64 KiB

# Attribute palette registers 0-15 hold 0-15, then the overscan colour 0: pixel value i shows
# DAC entry i.
        .section .rodata.palette_registers, "a", @progbits
        .globl  palette_registers
palette_registers:
        .byte   0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07
        .byte   0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x00

# clear_video_memory: all four planes enabled, then 64 KiB of zero words from A000:0000.
        .section .text.clear_video_memory, "ax", @progbits
        .globl  clear_video_memory
clear_video_memory:
        out_port sequencer_index, sequencer_map_mask
        out_port sequencer_data, all_planes
        push    es
        push    di
        mov     ax, video_segment
        mov     es, ax
        xor     di, di
        xor     ax, ax
        mov     cx, video_words
        rep     stosw
        pop     di
        pop     es
        ret

        .section .text.wait_retrace_start, "ax", @progbits
        .globl  wait_retrace_start
wait_retrace_start:
        wait_port input_status_1, status_vertical_retrace, status_vertical_retrace
        ret

        .section .text.wait_retrace_end, "ax", @progbits
        .globl  wait_retrace_end
wait_retrace_end:
        wait_port input_status_1, status_vertical_retrace, 0
        ret

# set_dac: BL entries (0 meaning 256) from entry AL, three bytes each from SI. The DAC's index
# wraps from 255 to 0 by itself while the colours are read straight on.
        .section .text.set_dac, "ax", @progbits
        .globl  set_dac
set_dac:
        push    si
        mov     dx, dac_write_index
        out     dx, al
        count_of_256 bx, bh
        times_three cx, bx                      # entries * 3 bytes
        inc     dx                              # the data port, 3C9h
        rep     outsb
        pop     si
        ret
