# FADES.COM: INTRO.COM's display and fader modules (platform/msdos/i186) on a real DOS and VGA
# (DOSBox), for tests/dosbox/fades_test.cpp, which runs the same steps with the C++ system on the
# software PC and compares. Linked from INTRO.COM's own start.o, display.o and fader.o, so the
# code under test is the shipped code, byte for byte.
#
# Each checkpoint writes to FADES.TXT (report.S), as "name=hex" lines: the whole DAC read back
# through 3C7h/3C9h (256 entries), current_palette, target_palette, fade_slots, active_fades, and
# the guard: 64 bytes that this file's data puts right behind target_palette, filled with A5h at the
# start, which no operation may change. layout.flags: the flags after reset_palettes and after
# start_fade, each called with interrupts disabled. The report ends with "end=1".
#
# The steps, the same on both machines (colour i of `colours` is (7 * i + 3) mod 64):
#   set      the DAC holds a pattern of the program's own; set_dac of 10 entries from 250 (the
#            index wraps to 0) and of 1 entry at 20
#   reset    reset_palettes(9)
#   started  five jobs: a fade of 16 from 0 (2 ticks a step), a fade of 20 from 240 (clipped to
#            16), a flash of 3 from 100 (3 ticks), a set of 256 from 200 (clipped to 56), and a
#            fade of 1 at 150 with 0 ticks a step, which steps once in 256 ticks (its tick wraps)
#   tick1 .. tick4, then settled (ticks until no job is busy, at most 200)
#   level    a fade of 16 from 0, 3 ticks, then fade_to_level(0) over the same range (the same
#            slot), and fade_to_level(60) over 256 entries from 8 (clipped to 248)
#   faded    ticks until no job is busy
#   full     17 fades of one entry from 0, 15, 30, ...: the one at 150 takes over the slot still
#            busy there, and the 17th finds every slot busy; one tick
#   end      reset_palettes(0)
        .code16
        .arch   i186,nojumps
        .intel_syntax noprefix
        .include "abi.inc"

        .equ    dac_read_index, 0x3C7
        .equ    palette_bytes, 768
        .equ    slot_table_bytes, 128
        .equ    guard_bytes, 64
        .equ    guard_fill, 0xA5
        .equ    mode_set, 0
        .equ    mode_fade, 1
        .equ    mode_flash, 2
        .equ    most_ticks, 200

        .section .rodata.fades, "a", @progbits
report_name:    .asciz  "FADES.TXT"
name_set:       .asciz  "set"
name_reset:     .asciz  "reset"
name_started:   .asciz  "started"
name_tick1:     .asciz  "tick1"
name_tick2:     .asciz  "tick2"
name_tick3:     .asciz  "tick3"
name_tick4:     .asciz  "tick4"
name_settled:   .asciz  "settled"
name_level:     .asciz  "level"
name_faded:     .asciz  "faded"
name_full:      .asciz  "full"
name_end:       .asciz  "end"
name_layout:    .asciz  "layout"
field_dac:      .asciz  ".dac="
field_current:  .asciz  ".current="
field_target:   .asciz  ".target="
field_slots:    .asciz  ".slots="
field_active:   .asciz  ".active="
field_ticks:    .asciz  ".ticks="
field_guard:    .asciz  ".guard="
field_at:       .asciz  ".at="
field_flags:    .asciz  ".flags="

# The guard comes first in this file's data, which the link puts right after fader.o's: the test
# checks from the reported addresses that it lies behind target_palette.
        .section .bss.fades, "aw", @nobits
        .balign 2
guard:          .skip   guard_bytes
ticks_run:      .skip   2
flags_after:    .skip   4               # after reset_palettes, after start_fade
colours:        .skip   palette_bytes
dac_read:       .skip   palette_bytes

        .section .text.fades, "ax", @progbits

        .globl  main
main:
        mov     di, offset guard
        mov     cx, guard_bytes
        mov     al, guard_fill
        rep     stosb
        # colours[i] = (7 * i + 3) mod 64
        mov     di, offset colours
        mov     cx, palette_bytes
        mov     al, 3
1:      stosb
        add     al, 7
        and     al, 63
        loop    1b
        mov     dx, offset report_name
        call    report_open

        # The program's own DAC pattern: entry i = (i mod 64, (i / 4 + 17) mod 64, (255 - i) mod 64)
        out_port dac_write_index, 0
        inc     dx
        xor     bx, bx
3:      mov     al, bl
        and     al, 63
        out     dx, al
        mov     al, bl
        shr     al, 2
        add     al, 17
        and     al, 63
        out     dx, al
        mov     al, 255
        sub     al, bl
        and     al, 63
        out     dx, al
        inc     bx
        cmp     bx, 256
        jne     3b

        mov     al, 250
        mov     bl, 10
        mov     si, offset colours
        call    set_dac
        mov     al, 20
        mov     bl, 1
        mov     si, offset colours + 100
        call    set_dac
        mov     si, offset name_set
        call    checkpoint

        mov     al, 9
        cli
        call    reset_palettes
        pushf
        pop     word ptr [flags_after]
        mov     si, offset name_reset
        call    checkpoint

        # count AL, mode BL, first CL, ticks per step DL, colours SI
        mov     si, offset colours
        mov     ax, 16
        mov     bl, mode_fade
        mov     cl, 0
        mov     dl, 2
        cli
        call    start_fade
        pushf
        pop     word ptr [flags_after + 2]
        mov     si, offset colours + 48
        mov     al, 20
        mov     bl, mode_fade
        mov     cl, 240
        mov     dl, 1
        call    start_fade
        mov     si, offset colours + 200
        mov     al, 3
        mov     bl, mode_flash
        mov     cl, 100
        mov     dl, 3
        call    start_fade
        mov     si, offset colours + 300
        mov     al, 0
        mov     bl, mode_set
        mov     cl, 200
        mov     dl, 1
        call    start_fade
        mov     si, offset colours + 600
        mov     al, 1
        mov     bl, mode_fade
        mov     cl, 150
        mov     dl, 0
        call    start_fade
        mov     si, offset name_started
        call    checkpoint

        mov     si, offset name_tick1
        call    tick_checkpoint
        mov     si, offset name_tick2
        call    tick_checkpoint
        mov     si, offset name_tick3
        call    tick_checkpoint
        mov     si, offset name_tick4
        call    tick_checkpoint
        call    run_to_the_end
        mov     si, offset name_settled
        call    checkpoint

        mov     si, offset colours + 400
        mov     al, 16
        mov     bl, mode_fade
        mov     cl, 0
        mov     dl, 1
        call    start_fade
        call    fade_tick
        call    fade_tick
        call    fade_tick
        # level AL, ticks per step BL, first CL, count DL
        mov     al, 0
        mov     bl, 1
        mov     cl, 0
        mov     dl, 16
        call    fade_to_level
        mov     al, 60
        mov     bl, 2
        mov     cl, 8
        mov     dl, 0
        call    fade_to_level
        mov     si, offset name_level
        call    checkpoint
        call    run_to_the_end
        mov     si, offset name_faded
        call    checkpoint

        # 17 jobs of one entry each, from entry 15 * i, towards colours + 3 * i
        xor     di, di
4:      lea     si, [di + colours]
        mov     ax, di
        mov     cl, 5
        mul     cl                              # 3 * i * 5 = 15 * i
        mov     cl, al
        mov     al, 1
        mov     bl, mode_fade
        mov     dl, 5
        call    start_fade
        add     di, 3
        cmp     di, 3 * 17
        jne     4b
        call    fade_tick
        mov     si, offset name_full
        call    checkpoint

        xor     al, al
        call    reset_palettes
        mov     si, offset name_end
        call    checkpoint

        # Where the guard lies: right behind target_palette, or the test cannot rely on it.
        mov     word ptr [dac_read], offset target_palette + palette_bytes
        mov     word ptr [dac_read + 2], offset guard
        mov     di, offset report_text
        mov     bx, offset name_layout
        mov     dx, offset field_at
        mov     si, offset dac_read
        mov     cx, 4
        call    put_field
        mov     bx, offset name_layout
        mov     dx, offset field_flags
        mov     si, offset flags_after
        mov     cx, 4
        call    put_field
        call    report_write
        call    report_close
        mov     al, 0
        dos     dos_terminate

# One fade_tick, then a checkpoint named at SI.
tick_checkpoint:
        push    si
        call    fade_tick
        pop     si
        jmp     checkpoint

# fade_tick until no job is busy, at most most_ticks times; the ticks taken in ticks_run.
run_to_the_end:
        mov     word ptr [ticks_run], 0
1:      call    active_fades
        test    al, al
        jz      2f
        cmp     word ptr [ticks_run], most_ticks
        je      2f
        call    fade_tick
        inc     word ptr [ticks_run]
        jmp     1b
2:      ret

# The facts of the checkpoint named at SI, written to the report.
checkpoint:
        push    si
        out_port dac_read_index, 0
        inc     dx
        inc     dx                              # the data port, 3C9h
        mov     di, offset dac_read
        mov     cx, palette_bytes
        rep     insb
        pop     bx                              # the name
        mov     di, offset report_text
        mov     dx, offset field_dac
        mov     si, offset dac_read
        mov     cx, palette_bytes
        call    put_field
        mov     dx, offset field_current
        mov     si, offset current_palette
        mov     cx, palette_bytes
        call    put_field
        mov     dx, offset field_target
        mov     si, offset target_palette
        mov     cx, palette_bytes
        call    put_field
        mov     dx, offset field_slots
        mov     si, offset fade_slots
        mov     cx, slot_table_bytes
        call    put_field
        mov     dx, offset field_guard
        mov     si, offset guard
        mov     cx, guard_bytes
        call    put_field
        push    bx
        call    active_fades
        pop     bx
        mov     byte ptr [dac_read], al
        mov     dx, offset field_active
        mov     si, offset dac_read
        mov     cx, 1
        call    put_field
        mov     ax, word ptr [ticks_run]
        mov     byte ptr [dac_read], al
        mov     dx, offset field_ticks
        mov     si, offset dac_read
        mov     cx, 1
        call    put_field
        jmp     report_write
