# The intro's one flow of control: start-up, the two pictures, shutdown.
#
# Every frame loop is paced by the vertical retrace, and the only work inside a retrace is one
# fade_tick, so colour changes never tear a picture line. The key poll comes after the retrace
# has ended, which makes each pass of a loop exactly one frame long.
        .code16
        .arch   i186,nojumps
        .intel_syntax noprefix
        .include "abi.inc"

        .equ    hold_frames, 240
        .equ    faded_colours, 16
        .equ    first_faded_colour, 0
        .equ    fade_in_ticks_per_step, 2
        .equ    fade_out_ticks_per_step, 1
        .equ    black_level, 0
        .equ    exit_status, 0
        .equ    mode_fade, 1
        .equ    video_mode_640x480x16, 0x12
        .equ    bios_set_video_mode, 0x0000     # AH = 00h, the mode in AL
        .equ    bios_set_all_palette_registers, 0x1002

        .section .rodata.sequence, "a", @progbits
# DOS function 09h prints up to the '$'.
allocation_failure_message:
        .ascii  "ERROR: Memory allocation failed!\r\n$"
# The pictures, in the order they are shown, from the current directory.
kelu_name:
        .asciz  "kelu.dat"
ra07_name:
        .asciz  "ra07.dat"
        .balign 2
picture_files:
        .word   kelu_name, ra07_name
        .equ    picture_count, 2
# {paragraphs, where the block goes}, ended by an entry of 0 paragraphs.
        .globl  allocation_table
allocation_table:
        .word   picture_paragraphs, picture_buffer
        .word   picture_paragraphs, load_buffer
        .word   0, 0

        .section .bss.sequence, "aw", @nobits
        .balign 2
        .globl  frame_count
frame_count:
        .skip   2

        .section .text.sequence, "ax", @progbits

# The system's entry, from the start-up. Never returns: every path ends through DOS 4Ch.
        .globl  main
main:
        call    shrink_program_block
        call    install_keyboard_handler
        mov     si, offset allocation_table
        call    allocate_blocks
        jnc     1f
        mov     dx, offset allocation_failure_message
        dos     dos_print_text
        jmp     shut_down
1:      call    prepare_display
        mov     di, offset picture_files
        mov     cx, picture_count
2:      mov     si, word ptr [di]
        push    cx
        call    play_picture
        pop     cx
        jc      shut_down
        add     di, 2
        loop    2b
shut_down:
        call    restore_keyboard_handler
        mov     al, exit_status
        dos     dos_terminate
        # DOS does not come back from 4Ch; should it, nothing runs on.
3:      cli
        hlt
        jmp     3b

# Keeps the prefix, the code, the data and the stack; the rest of memory goes back to DOS for the
# two picture buffers. DOS may refuse, in which case the allocation reports the shortage.
shrink_program_block:
        push    es
        call    program_block                   # AX = PSP, BX:CX = the stack's top
        shr     cx, 4
        add     bx, cx
        sub     bx, ax                          # stack segment + SP / 16 - PSP
        mov     es, ax
        dos     dos_resize_block
        pop     es
        ret

prepare_display:
        mov     ax, bios_set_video_mode | video_mode_640x480x16
        video_bios
        mov     ax, bios_set_all_palette_registers
        mov     dx, offset palette_registers    # ES:DX; ES is the program's segment
        video_bios
        call    clear_video_memory
        mov     al, black_level
        jmp     reset_palettes

# One frame: the fader moves while the beam is off the picture.
paced_fade_tick:
        call    wait_retrace_start
        call    fade_tick
        jmp     wait_retrace_end

# Holds until a key code is taken or the limit is reached; the fade-in runs inside the hold.
hold_picture:
        mov     word ptr [frame_count], 0
1:      call    paced_fade_tick
        call    get_key
        inc     word ptr [frame_count]
        cmp     word ptr [frame_count], hold_frames
        je      2f
        test    al, al
        jz      1b
2:      ret

fade_out_picture:
        mov     al, black_level
        mov     bl, fade_out_ticks_per_step
        mov     cl, first_faded_colour
        mov     dl, faded_colours
        call    fade_to_level
1:      call    paced_fade_tick
        call    active_fades
        test    al, al
        jnz     1b
        ret

# The picture named at SI. Carry set when the file could not be loaded: the sequence then ends
# with no message.
play_picture:
        mov     bx, word ptr [load_buffer]
        xor     cx, cx
        mov     ax, picture_bytes_low
        mov     dx, picture_bytes_high
        call    load_file
        jc      1f
        call    show_picture
        push    si
        mov     al, faded_colours
        mov     bl, mode_fade
        mov     cl, first_faded_colour
        mov     dl, fade_in_ticks_per_step
        mov     si, offset picture_palette
        call    start_fade
        pop     si
        call    hold_picture
        call    fade_out_picture
        clc
1:      ret
