# QUEUE.COM: INTRO.COM's keyboard module (platform/msdos/i186/keyboard.S) on a real DOS (DOSBox),
# for tests/dosbox/queue_test.cpp, which feeds the same bytes to the C++ system's handler and
# compares. Linked from INTRO.COM's own start.o and keyboard.o; no key is typed: the scancodes go
# to handle_scancode straight, so that the queue can be filled past its 128 entries.
#
# Reported to QUEUE.TXT (report.S):
#   vector.before, .installed, .restored   vector 09h (offset, segment) before the handler was
#            installed, while it was, and after it was restored; vector.program: the program's
#            segment; restore.flags, taken.flags: the flags after restore_keyboard_handler and
#            get_key, each called with interrupts disabled
#   filled   after 140 presses (every fourth released again) and NumLock pressed and released:
#            key_count, key_queue, key_state, and the 64 bytes that this file's data puts right
#            behind key_queue (guard, A5h at the start; layout.at: where key_queue ends and
#            where the guard lies)
#   taken    three get_key calls: the keys, then the same facts
#   emptied  get_key until it gives 0: how many it gave, the last one, then the same facts
#   refilled five presses more
        .code16
        .arch   i186,nojumps
        .intel_syntax noprefix
        .include "abi.inc"

        .equ    key_queue_size, 128
        .equ    key_state_bytes, 128
        .equ    guard_bytes, 64
        .equ    guard_fill, 0xA5
        .equ    presses, 140
        .equ    release, 0x80
        .equ    numlock, 0x45

        .section .rodata.queue, "a", @progbits
report_name:    .asciz  "QUEUE.TXT"
name_vector:    .asciz  "vector"
name_restore:   .asciz  "restore"
name_filled:    .asciz  "filled"
name_taken:     .asciz  "taken"
name_emptied:   .asciz  "emptied"
name_refilled:  .asciz  "refilled"
name_layout:    .asciz  "layout"
field_before:   .asciz  ".before="
field_installed: .asciz ".installed="
field_restored: .asciz  ".restored="
field_program:  .asciz  ".program="
field_flags:    .asciz  ".flags="
field_count:    .asciz  ".count="
field_queue:    .asciz  ".queue="
field_state:    .asciz  ".state="
field_guard:    .asciz  ".guard="
field_keys:     .asciz  ".keys="
field_given:    .asciz  ".given="
field_at:       .asciz  ".at="

        .section .bss.queue, "aw", @nobits
        .balign 2
guard:          .skip   guard_bytes
scratch:        .skip   8

        .section .text.queue, "ax", @progbits

        .globl  main
main:
        mov     di, offset guard
        mov     cx, guard_bytes
        mov     al, guard_fill
        rep     stosb
        mov     dx, offset report_name
        call    report_open
        mov     di, offset report_text

        mov     bx, offset name_vector
        mov     dx, offset field_before
        call    put_vector
        call    install_keyboard_handler
        mov     bx, offset name_vector
        mov     dx, offset field_installed
        call    put_vector
        cli
        call    restore_keyboard_handler
        pushf
        pop     word ptr [scratch + 4]
        mov     bx, offset name_vector
        mov     dx, offset field_restored
        call    put_vector
        mov     word ptr [scratch], cs
        mov     dx, offset field_program
        mov     si, offset scratch
        mov     cx, 2
        call    put_field
        mov     bx, offset name_restore
        mov     dx, offset field_flags
        mov     si, offset scratch + 4
        mov     cx, 2
        call    put_field
        mov     word ptr [scratch], offset key_queue + key_queue_size
        mov     word ptr [scratch + 2], offset guard
        mov     bx, offset name_layout
        mov     dx, offset field_at
        mov     si, offset scratch
        mov     cx, 4
        call    put_field
        call    report_write

        # Press i: make code (7 * i) mod 58h + 1; after every fourth, its release.
        xor     si, si
1:      mov     ax, si
        mov     cl, 7
        mul     cl
        mov     cl, 0x58
        div     cl
        mov     al, ah
        inc     al
        push    ax
        call    handle_scancode
        pop     ax
        test    si, 3
        jnz     2f
        or      al, release
        call    handle_scancode
2:      inc     si
        cmp     si, presses
        jne     1b
        mov     al, numlock
        call    handle_scancode
        mov     al, numlock | release
        call    handle_scancode
        mov     bx, offset name_filled
        call    checkpoint

        mov     si, offset scratch
3:      cli
        call    get_key
        mov     byte ptr [si], al
        inc     si
        cmp     si, offset scratch + 3
        jne     3b
        pushf
        pop     word ptr [scratch + 4]
        mov     di, offset report_text
        mov     bx, offset name_taken
        mov     dx, offset field_keys
        mov     si, offset scratch
        mov     cx, 3
        call    put_field
        mov     dx, offset field_flags
        mov     si, offset scratch + 4
        mov     cx, 2
        call    put_field
        call    report_write
        mov     bx, offset name_taken
        call    checkpoint

        # scratch: keys given (word), then the last one
        mov     word ptr [scratch], 0
4:      call    get_key
        test    al, al
        jz      5f
        inc     word ptr [scratch]
        mov     byte ptr [scratch + 2], al
        cmp     word ptr [scratch], 1000
        jne     4b
5:      mov     di, offset report_text
        mov     bx, offset name_emptied
        mov     dx, offset field_given
        mov     si, offset scratch
        mov     cx, 3
        call    put_field
        call    report_write
        mov     bx, offset name_emptied
        call    checkpoint

        mov     al, 0x10
6:      push    ax
        call    handle_scancode
        pop     ax
        inc     al
        cmp     al, 0x15
        jne     6b
        mov     bx, offset name_refilled
        call    checkpoint

        call    report_close
        mov     al, 0
        dos     dos_terminate

# Vector 09h (offset, segment) as the line "<name at BX><field at DX>" at DI. BX is kept.
put_vector:
        push    es
        xor     ax, ax
        mov     es, ax
        mov     ax, word ptr es:[keyboard_vector * 4]
        mov     word ptr [scratch], ax
        mov     ax, word ptr es:[keyboard_vector * 4 + 2]
        mov     word ptr [scratch + 2], ax
        pop     es
        mov     si, offset scratch
        mov     cx, 4
        jmp     put_field

# key_count, key_queue, key_state and the guard, as lines named at BX, written to the report.
checkpoint:
        mov     di, offset report_text
        mov     dx, offset field_count
        mov     si, offset key_count
        mov     cx, 2
        call    put_field
        mov     dx, offset field_queue
        mov     si, offset key_queue
        mov     cx, key_queue_size
        call    put_field
        mov     dx, offset field_state
        mov     si, offset key_state
        mov     cx, key_state_bytes
        call    put_field
        mov     dx, offset field_guard
        mov     si, offset guard
        mov     cx, guard_bytes
        call    put_field
        jmp     report_write
