# Palette fader. Sixteen jobs move ranges of current_palette towards target_palette one tick at
# a time and send what they move to the DAC through set_dac.
#
# A range that would run past entry 255 is clipped to the entries up to 255: no operation reads
# or writes a byte outside the two 768-byte palettes or beyond the caller's colours for those
# entries. The slot keeps its count as passed. reset_palettes and start_fade (with it the job
# creation of fade_to_level) are one critical section each, from their first look at the slots
# to their return, which enables interrupts whatever the flag was on entry.
        .code16
        .arch   i186,nojumps
        .intel_syntax noprefix
        .include "abi.inc"

        .equ    fade_slot_count, 16
        .equ    palette_bytes, 768
        .equ    palette_entries, 256
        .equ    slot_busy, 0xFF
        .equ    slot_free, 0
        .equ    mode_set, 0
        .equ    mode_fade, 1
        .equ    mode_flash, 2

# One fade_slot, 8 bytes.
        .equ    slot_active, 0
        .equ    slot_mode, 1
        .equ    slot_first, 2
        .equ    slot_count, 3
        .equ    slot_tick, 4
        .equ    slot_ticks_per_step, 5
        .equ    slot_byte_index, 6              # word
        .equ    slot_bytes, 8

        .section .bss.fader, "aw", @nobits
        .balign 2
        .globl  current_palette, target_palette, fade_slots
fade_slots:
        .skip   fade_slot_count * slot_bytes
current_palette:
        .skip   palette_bytes
target_palette:
        .skip   palette_bytes
# reset_palettes fills both in one go.
        .if     target_palette - current_palette - palette_bytes
        .error  "target_palette must follow current_palette"
        .endif

# Repeats the block up to `next_slot` for each slot, SI on it; CX counts down.
        .macro  each_slot
        mov     si, offset fade_slots
        mov     cx, fade_slot_count
        .endm
        .macro  next_slot label
        add     si, slot_bytes
        loop    \label
        .endm

        .section .text.fader, "ax", @progbits

# Entries of a range from entry AL: BL entries (0 meaning 256), clipped at the palettes' end.
# Out: AX = the entries. BX changes.
range_entries:
        xor     ah, ah
        count_of_256 bx, bh
        neg     ax
        add     ax, palette_entries             # the room up to entry 255
        min16   ax, bx
        ret

# The entries of the slot at SI. Out: AX. BX changes.
slot_entries:
        mov     al, byte ptr [si + slot_first]
        mov     bl, byte ptr [si + slot_count]
        jmp     range_entries

# The slot's entries times three: the palette bytes it covers. Out: CX. AX, BX change.
slot_components:
        call    slot_entries
        times_three cx, ax
        ret

# Sends the slot's range (SI) of the palette at DI; set_dac takes an 8-bit count, 0 for 256.
send_range:
        push    si
        call    slot_entries
        mov     bl, al
        mov     al, byte ptr [si + slot_first]
        mov     si, word ptr [si + slot_byte_index]
        add     si, di
        call    set_dac
        pop     si
        ret

# send_slot_colours: the slot at SI, from current_palette.
        .globl  send_slot_colours
send_slot_colours:
        push    di
        mov     di, offset current_palette
        call    send_range
        pop     di
        ret

# The three kinds of job, for the slot at SI.
serve_set:
        push    si
        push    di
        call    slot_components
        mov     di, word ptr [si + slot_byte_index]
        lea     si, [di + target_palette]
        add     di, offset current_palette
        rep     movsb
        pop     di
        pop     si
        # falls through

# A job at its end: its colours go out and its slot is free.
finish_job:
        call    send_slot_colours
        mov     byte ptr [si + slot_active], slot_free
        ret

serve_fade:
        inc     byte ptr [si + slot_tick]
        mov     al, byte ptr [si + slot_tick]
        cmp     al, byte ptr [si + slot_ticks_per_step]
        jne     4f
        mov     byte ptr [si + slot_tick], 0
        call    slot_components
        push    cx
        mov     bx, word ptr [si + slot_byte_index]
        xor     dx, dx                          # components already at their target
        jcxz    3f
1:      mov     al, byte ptr [bx + current_palette]
        cmp     al, byte ptr [bx + target_palette]
        je      5f
        jb      2f
        dec     byte ptr [bx + current_palette]
        jmp     6f
2:      inc     byte ptr [bx + current_palette]
        jmp     6f
5:      inc     dx
6:      inc     bx
        loop    1b
3:      pop     cx
        cmp     dx, cx
        je      finish_job                      # every component at its target
        jmp     send_slot_colours
4:      ret

serve_flash:
        mov     al, byte ptr [si + slot_tick]
        test    al, al
        jnz     1f
        push    di
        mov     di, offset target_palette
        call    send_range
        pop     di
        mov     byte ptr [si + slot_tick], 1
        ret
1:      cmp     al, byte ptr [si + slot_ticks_per_step]
        je      finish_job
        inc     byte ptr [si + slot_tick]
        ret

# The slot for a new job (count AL, mode BL, first CL, ticks per step DL): the busy one with the
# same first entry, else the first free one, filled with the job. Out: AX = the slot, or carry
# set when all 16 are busy with other ranges. Interrupts are disabled.
take_slot:
        push    si
        push    ax
        push    cx
        mov     ah, cl
        each_slot
1:      cmp     byte ptr [si + slot_active], slot_free
        je      2f
        cmp     byte ptr [si + slot_first], ah
        je      .Lslot_chosen
2:      next_slot 1b
        each_slot
3:      cmp     byte ptr [si + slot_active], slot_free
        je      .Lslot_chosen
        next_slot 3b
        pop     cx
        pop     ax
        pop     si
        stc
        ret
.Lslot_chosen:
        pop     cx
        pop     ax
        mov     byte ptr [si + slot_active], slot_busy
        mov     byte ptr [si + slot_mode], bl
        mov     byte ptr [si + slot_first], cl
        mov     byte ptr [si + slot_count], al
        mov     byte ptr [si + slot_tick], 0
        mov     byte ptr [si + slot_ticks_per_step], dl
        mov     al, 3
        mul     cl
        mov     word ptr [si + slot_byte_index], ax
        mov     ax, si
        pop     si
        clc
        ret

# reset_palettes: frees every slot, sets every byte of both palettes to AL and sends all 256
# entries.
        .globl  reset_palettes
reset_palettes:
        cli
        push    si
        push    di
        each_slot
1:      mov     byte ptr [si + slot_active], slot_free
        next_slot 1b
        mov     di, offset current_palette      # and target_palette, right after it
        mov     cx, 2 * palette_bytes
        rep     stosb
        xor     al, al
        xor     bl, bl
        mov     si, offset current_palette
        call    set_dac
        pop     di
        pop     si
        sti
        ret

# start_fade: a job of AL colours (mode BL) over entries CL on, one step every DL ticks, towards
# the colours at SI (in the program's data). A request that finds every slot busy is dropped.
        .globl  start_fade
start_fade:
        cli
        call    take_slot
        jc      1f
        push    si
        push    di
        push    si
        mov     si, ax
        call    slot_components
        mov     di, word ptr [si + slot_byte_index]
        add     di, offset target_palette
        pop     si
        rep     movsb
        pop     di
        pop     si
1:      sti
        ret

# fade_tick: one tick of every busy job. A job of an unknown mode is never served: it stays
# busy until replaced or reset.
        .globl  fade_tick
fade_tick:
        push    si
        each_slot
1:      cmp     byte ptr [si + slot_active], slot_free
        je      2f
        push    cx
        mov     al, byte ptr [si + slot_mode]
        cmp     al, mode_set
        jne     3f
        call    serve_set
        jmp     5f
3:      cmp     al, mode_fade
        jne     4f
        call    serve_fade
        jmp     5f
4:      cmp     al, mode_flash
        jne     5f
        call    serve_flash
5:      pop     cx
2:      next_slot 1b
        pop     si
        ret

# fade_to_level: entries CL on (DL of them) towards level AL, one step every BL ticks, from
# wherever they stand: the target range is filled with the level, then a fade job starts.
        .globl  fade_to_level
fade_to_level:
        push    si
        push    di
        push    ax                              # the level
        push    bx                              # ticks per step
        push    cx                              # first
        push    dx                              # count
        mov     al, cl
        mov     bl, dl
        call    range_entries
        times_three cx, ax
        mov     bx, sp
        mov     al, 3
        mul     byte ptr [bx + 2]
        mov     di, ax
        add     di, offset target_palette
        mov     si, di                          # the job's colours: the range just filled
        mov     al, byte ptr [bx + 6]
        rep     stosb
        pop     dx
        pop     cx
        pop     bx
        pop     ax
        mov     al, dl                          # count
        mov     dl, bl                          # ticks per step
        mov     bl, mode_fade
        call    start_fade
        pop     di
        pop     si
        ret

# active_fades: the busy slots, in AL.
        .globl  active_fades
active_fades:
        push    si
        xor     dl, dl
        each_slot
1:      cmp     byte ptr [si + slot_active], slot_free
        je      2f
        inc     dl
2:      next_slot 1b
        mov     al, dl
        pop     si
        ret
