# Keyboard handler and key queue: the keyboard interrupt keeps a state table of held keys and a
# first-in first-out queue of make codes. key_count and key_queue are shared with the interrupt
# handler, so every operation that touches them runs with interrupts disabled from its first
# access until it returns, and returns with them enabled.
        .code16
        .arch   i186,nojumps
        .intel_syntax noprefix
        .include "abi.inc"

        .equ    key_queue_size, 128
        .equ    key_down, 0xFF
        .equ    key_up, 0x00
        .equ    scancode_release, 0x80
        .equ    make_code_mask, 0x7F
        .equ    numlock_make_code, 0x45

        .section .bss.keyboard, "aw", @nobits
        .balign 2
        .globl  saved_key_vector, key_state, key_count, key_queue
saved_key_vector:                               # offset, then segment
        .skip   4
key_count:
        .skip   2
key_state:
        .skip   128
key_queue:
        .skip   key_queue_size

# handle_scancode: steps on one scancode byte (AL): queue a press, record the state. Every press
# is queued, repeats included: nothing looks at key_state first. NumLock's release is never
# recorded, so once pressed (by NumLock or Pause) it reads held.
        .section .text.handle_scancode, "ax", @progbits
        .globl  handle_scancode
handle_scancode:
        mov     bl, al
        and     bx, make_code_mask              # BX = the make code
        test    al, scancode_release
        jnz     2f
        mov     cx, word ptr [key_count]
        cmp     cx, key_queue_size
        je      1f
        xchg    cx, bx
        mov     byte ptr [key_queue + bx], cl
        inc     bx
        mov     word ptr [key_count], bx
        xchg    cx, bx
1:      mov     byte ptr [key_state + bx], key_down
        ret
2:      cmp     al, numlock_make_code | scancode_release
        je      3f
        mov     byte ptr [key_state + bx], key_up
3:      ret

# key_interrupt: read port 60h, acknowledge on 61h (bit 7 set, then clear, the other bits as
# read), handle the byte, end of interrupt. Entered through the interrupt entry of start.S.
        .section .text.key_interrupt, "ax", @progbits
        .globl  key_interrupt
key_interrupt:
        # The entry already cleared the flag; this keeps the handler whole on any entry.
        cli
        in      al, keyboard_data
        mov     ah, al
        in      al, system_control
        or      al, system_control_keyboard_ack
        out     system_control, al
        and     al, ~system_control_keyboard_ack & 0xFF
        out     system_control, al
        mov     al, ah
        call    handle_scancode
        mov     al, pic_end_of_interrupt
        out     pic_command, al
        ret

# install_keyboard_handler: points vector 09h at key_interrupt and saves the vector it held.
        .section .text.install_keyboard_handler, "ax", @progbits
        .globl  install_keyboard_handler
install_keyboard_handler:
        mov     ax, offset key_interrupt
        call    interrupt_entry                 # AX = segment, BX = offset
        call    exchange_key_vector
        mov     word ptr [saved_key_vector], bx
        mov     word ptr [saved_key_vector + 2], ax
        ret

# restore_keyboard_handler: puts the saved vector back.
        .section .text.restore_keyboard_handler, "ax", @progbits
        .globl  restore_keyboard_handler
restore_keyboard_handler:
        mov     bx, word ptr [saved_key_vector]
        mov     ax, word ptr [saved_key_vector + 2]
        # falls through

# Vector 09h becomes AX:BX (segment:offset); out: AX:BX = the vector it held. The two words are
# exchanged in the table at 0000h directly, not through DOS, with interrupts disabled, so that no
# keyboard interrupt enters through a half-written vector; returns with them enabled. CX changes.
exchange_key_vector:
        push    es
        xor     cx, cx
        mov     es, cx
        cli
        xchg    bx, word ptr es:[keyboard_vector * 4]
        xchg    ax, word ptr es:[keyboard_vector * 4 + 2]
        sti
        pop     es
        ret

# get_key: the oldest queued make code in AL, or 0 when the queue is empty. Always moves the
# whole queue (all 127 entries after the first), so that a removal costs the same whatever is
# pending.
        .section .text.get_key, "ax", @progbits
        .globl  get_key
get_key:
        cli
        xor     al, al
        cmp     word ptr [key_count], 0
        je      1f
        push    si
        push    di
        mov     al, byte ptr [key_queue]
        dec     word ptr [key_count]
        mov     si, offset key_queue + 1
        mov     di, offset key_queue
        mov     cx, key_queue_size - 1
        rep     movsb
        pop     di
        pop     si
1:      sti
        ret
