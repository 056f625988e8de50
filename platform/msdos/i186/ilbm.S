# ILBM reader: finds chunks by searching for their ids byte by byte, decodes the body (stored or
# ByteRun1) as one stream into a destination and copies the colour map as 6-bit colour.
#
# The file's lengths are trusted only as far as the source buffer reaches: every read is checked
# against the source's size, every write against the destination's. Positions are 32-bit
# (DX:AX), and the FORM and BODY ends wrap as 32-bit numbers do; they only bound the searches
# and the decode. A position becomes a far address normalised from the buffer's segment
# (segment + position / 16, offset below 16): the same byte as the huge address whose segment
# steps by 1000h at each 64 KiB, and a block of up to FFF0h bytes from it never wraps within its
# segment, so 64 KiB crossings need no special case.
        .code16
        .arch   i186,nojumps
        .intel_syntax noprefix
        .include "abi.inc"

        .equ    chunk_header_bytes, 8           # id, then a 32-bit big-endian length
        .equ    form_length_position, 4
        .equ    form_type_position, 8
        .equ    bmhd_planes, 8                  # data byte: number of planes
        .equ    bmhd_compression, 10            # data byte: 0 stored, else ByteRun1
        .equ    cmap_count_position, 6          # the low 16 bits of the CMAP length
        .equ    byterun_nop, 0x80
        .equ    largest_copy, 0xFFF0            # fits one segment from a normalised offset
        .equ    scan_bytes, 0x8000              # a search's stretch between normalisations

        .section .rodata.chunk_ids, "a", @progbits
        .globl  id_form, id_bmhd, id_body, id_cmap
id_form: .ascii "FORM"
id_bmhd: .ascii "BMHD"
id_body: .ascii "BODY"
id_cmap: .ascii "CMAP"

# Planes and compression of the bitmap header found by the most recent decode.
        .section .bss.ilbm, "aw", @nobits
        .globl  plane_count, compressed
plane_count:
        .skip   1
compressed:
        .skip   1

        .section .text.ilbm, "ax", @progbits

# DS:SI = the far address of position DX:AX in the buffer at SI: where a copy reads from. AX and
# BX change.
        .macro  source_at_position
        call    normalised
        mov     si, bx
        mov     ds, ax
        .endm

# The far address of position DX:AX in the buffer at SI, normalised. Out: AX = segment,
# BX = offset (below 16). DX is kept.
normalised:
        push    dx
        position_to_far
        add     ax, word ptr [si + huge_segment]
        pop     dx
        ret

# The big-endian 32-bit number at position DX:AX of the buffer at SI (the caller has checked
# that its four bytes lie inside). Out: DX:AX. BX changes.
big_endian_32:
        push    es
        call    normalised
        mov     es, ax
        mov     dh, byte ptr es:[bx]
        mov     dl, byte ptr es:[bx + 1]
        mov     ah, byte ptr es:[bx + 2]
        mov     al, byte ptr es:[bx + 3]
        pop     es
        ret

# Carry clear when CX bytes from position DX:AX lie inside the buffer at SI:
# position <= size and size - position >= CX. Every register is kept.
inside:
        push    ax
        push    bx
        push    dx
        bytes_from_position si, ax, bx
        jc      1f                              # the position lies past the end
        test    ax, ax                          # clears the carry
        jnz     1f
        cmp     bx, cx                          # carry when fewer than CX bytes are left
1:      pop     dx
        pop     bx
        pop     ax
        ret

# The bytes that are really there in the buffer at SI from position DX:AX up to CX:BX:
# min(CX:BX, size) - DX:AX, or 0 when that is not above the position. Out: DX:AX.
available:
        min32   cx, bx, "word ptr [si + huge_size + 2]", "word ptr [si + huge_size]"
        sub     bx, ax
        sbb     cx, dx
        jc      1f
        mov     ax, bx
        mov     dx, cx
        ret
1:      xor     ax, ax
        xor     dx, dx
        ret

# match_chunk_id: carry clear when the four bytes from position DX:AX of the buffer at SI equal
# the id at DI; set when they differ or would lie past the end.
        .globl  match_chunk_id
match_chunk_id:
        push    cx
        mov     cx, 4
        call    inside
        jc      2f
        push    es
        call    normalised
        mov     es, ax
        mov     ax, word ptr es:[bx]
        cmp     ax, word ptr [di]
        jne     1f
        mov     ax, word ptr es:[bx + 2]
        cmp     ax, word ptr [di + 2]
        je      3f                              # equal: the carry is clear
1:      stc
3:      pop     es
2:      pop     cx
        ret

# find_chunk: searches positions DX:AX .. CX:BX - 1 of the buffer at SI for the id at DI.
# Out: carry clear and DX:AX = the first position that matches, or carry set. Past size - 4 no
# id fits, so the search never looks there. The first byte is found with repne scasb over
# stretches of up to 32 KiB from a normalised address; each hit is checked with match_chunk_id.
        .globl  find_chunk
        .equ    fc_id, -2
        .equ    fc_next_low, -4                 # the position after the stretch under way
        .equ    fc_next_high, -6
        .equ    fc_left_low, -8                 # positions not yet in a stretch
        .equ    fc_left_high, -10
find_chunk:
        enter   10, 0
        push    di
        push    es
        mov     word ptr [bp + fc_id], di
        mov     word ptr [bp + fc_next_low], ax
        mov     word ptr [bp + fc_next_high], dx
        # The last position to examine + 1: size - 3, or 0 for a buffer of fewer than 4 bytes.
        mov     ax, word ptr [si + huge_size]
        mov     dx, word ptr [si + huge_size + 2]
        sub32   dx, ax, 3
        jnc     1f
        xor     ax, ax
        xor     dx, dx
1:      min32   dx, ax, cx, bx                  # stop = the smaller of that and the end
        sub     ax, word ptr [bp + fc_next_low]
        sbb     dx, word ptr [bp + fc_next_high]
        jc      .Lfind_fail                     # the start lies past the stop
        mov     word ptr [bp + fc_left_low], ax
        mov     word ptr [bp + fc_left_high], dx
.Lfind_stretch:
        zero32  ax, "word ptr [bp + fc_left_high]", "word ptr [bp + fc_left_low]"
        jz      .Lfind_fail
        mov     ax, word ptr [bp + fc_next_low]
        mov     dx, word ptr [bp + fc_next_high]
        call    normalised
        mov     es, ax
        mov     di, bx
        mov     cx, scan_bytes
        take32  cx, "word ptr [bp + fc_left_high]", "word ptr [bp + fc_left_low]"
        add32   "word ptr [bp + fc_next_high]", "word ptr [bp + fc_next_low]", cx
        mov     bx, word ptr [bp + fc_id]
        mov     al, byte ptr [bx]
.Lfind_scan:
        jcxz    .Lfind_stretch
        repne   scasb
        jne     .Lfind_stretch
        # A first byte at es:[di - 1]: its position is the stretch's end - CX - 1.
        push    ax
        push    di
        mov     ax, word ptr [bp + fc_next_low]
        mov     dx, word ptr [bp + fc_next_high]
        sub32   dx, ax, cx
        sub32   dx, ax, 1
        mov     di, word ptr [bp + fc_id]
        push    ax
        call    match_chunk_id
        pop     ax
        pop     di
        jnc     .Lfind_found
        pop     ax
        jmp     .Lfind_scan
.Lfind_found:
        pop     bx                              # the first byte, no longer needed
        clc
        jmp     5f
.Lfind_fail:
        stc
5:      pop     es
        pop     di
        leave
        ret

# decode_ilbm: decodes the BODY of the picture in the buffer at SI into the buffer at DI,
# writing at most the destination's size. Out: carry clear and DX:AX = the BODY end, or carry
# set when there is no FORM, no bitmap header whose compression byte is there, or no BODY
# whose length is there.
        .globl  decode_ilbm
        .equ    decode_form_end_low, -2
        .equ    decode_form_end_high, -4
        .equ    decode_body_end_low, -6
        .equ    decode_body_end_high, -8
        .equ    decode_destination, -10
decode_ilbm:
        enter   10, 0
        push    di
        mov     word ptr [bp + decode_destination], di
        xor     ax, ax
        xor     dx, dx
        mov     di, offset id_form
        call    match_chunk_id
        jc_far  .Ldecode_fail
        mov     ax, form_length_position
        mov     cx, 4
        call    inside
        jc_far  .Ldecode_fail
        call    big_endian_32
        add32   dx, ax, chunk_header_bytes      # the FORM end, modulo 2^32
        mov     word ptr [bp + decode_form_end_low], ax
        mov     word ptr [bp + decode_form_end_high], dx

        mov     bx, ax
        mov     cx, dx
        mov     ax, form_type_position
        xor     dx, dx
        mov     di, offset id_bmhd
        call    find_chunk
        jc_far  .Ldecode_fail
        add32   dx, ax, chunk_header_bytes      # the header's data
        # A header cut off before its compression byte is no header: nothing is recorded.
        push    ax
        push    dx
        add32   dx, ax, bmhd_compression
        mov     cx, 1
        call    inside
        pop     dx
        pop     ax
        jc      .Ldecode_fail
        push    ax
        push    es
        call    normalised
        mov     es, ax
        mov     al, byte ptr es:[bx + bmhd_planes]
        mov     byte ptr [plane_count], al
        mov     al, byte ptr es:[bx + bmhd_compression]
        neg     al                              # carry when not 0
        sbb     al, al
        and     al, 1
        mov     byte ptr [compressed], al
        pop     es
        pop     ax

        mov     bx, word ptr [bp + decode_form_end_low]
        mov     cx, word ptr [bp + decode_form_end_high]
        mov     di, offset id_body
        call    find_chunk
        jc      .Ldecode_fail
        # A body whose length is cut off has no end to decode to.
        mov     cx, chunk_header_bytes
        call    inside
        jc      .Ldecode_fail
        push    ax
        push    dx
        add32   dx, ax, 4
        call    big_endian_32
        pop     cx
        pop     bx
        add32   cx, bx, chunk_header_bytes      # CX:BX = the body's data
        add     ax, bx                          # DX:AX = its end, modulo 2^32
        adc     dx, cx
        mov     word ptr [bp + decode_body_end_low], ax
        mov     word ptr [bp + decode_body_end_high], dx
        xchg    ax, bx
        xchg    dx, cx
        mov     di, word ptr [bp + decode_destination]
        cmp     byte ptr [compressed], 0
        jne     1f
        call    decode_stored
        jmp     2f
1:      call    decode_byterun1
2:      mov     ax, word ptr [bp + decode_body_end_low]
        mov     dx, word ptr [bp + decode_body_end_high]
        clc
        jmp     3f
.Ldecode_fail:
        stc
3:      pop     di
        leave
        ret

# A stored body: the bytes from DX:AX up to CX:BX that are in the source (SI), at most the
# destination's size, copied to the start of the destination (DI) in blocks of up to FFF0h
# bytes between normalised far addresses.
decode_stored:
        push    si
        push    di
        push    ds
        push    es
        push    ax
        push    dx
        call    available                       # DX:AX = the bytes there
        min32   dx, ax, "word ptr [di + huge_size + 2]", "word ptr [di + huge_size]"
        mov     cx, ax                          # DX:CX = the count
        mov     es, word ptr [di + huge_segment]
        xor     di, di
        pop     bx                              # the source position, high word
        pop     ax
        push    dx
        mov     dx, bx
        source_at_position
        pop     dx
.Lstored_block:
        mov     ax, largest_copy                # this block: the smaller of the rest and FFF0h
        test    dx, dx
        jnz     1f
        min16   ax, cx
1:      sub32   dx, cx, ax
        xchg    ax, cx
        rep     movsb
        xchg    ax, cx
        normalise ds, si                        # both addresses normalised again
        normalise es, di
        zero32  ax, dx, cx
        jnz     .Lstored_block
        pop     es
        pop     ds
        pop     di
        pop     si
        ret

# A ByteRun1 body from DX:AX up to CX:BX of the source (SI) into the destination (DI). Three
# counters decide every step: the body bytes left before the body's end (never past the
# source's end), the source bytes left before the source's end, and the room left in the
# destination. A literal run copies what is there of it, within the room, and moves on by its
# whole length; a repeat run whose byte lies past the source's end ends the decode; output past
# the room is dropped, and once the room is used up the rest is not decoded.
        .equ    br_body_low, -2                 # signed: a run may take it below 0
        .equ    br_body_high, -4
        .equ    br_source_low, -6
        .equ    br_source_high, -8
        .equ    br_room_low, -10
        .equ    br_room_high, -12

# The body and the source both move on by `bytes` (decode_byterun1's frame). Flags change.
        .macro  consumed bytes
        sub32   "word ptr [bp + br_body_high]", "word ptr [bp + br_body_low]", \bytes
        sub32   "word ptr [bp + br_source_high]", "word ptr [bp + br_source_low]", \bytes
        .endm

decode_byterun1:
        enter   12, 0
        push    si
        push    di
        push    ds
        push    es
        push    ax
        push    dx
        call    available
        mov     word ptr [bp + br_body_low], ax
        mov     word ptr [bp + br_body_high], dx
        pop     dx
        pop     ax
        # The source left: size - position, which the body's length field before it keeps >= 0.
        bytes_from_position si, cx, bx
        mov     word ptr [bp + br_source_low], bx
        mov     word ptr [bp + br_source_high], cx
        mov     bx, word ptr [di + huge_size]
        mov     word ptr [bp + br_room_low], bx
        mov     bx, word ptr [di + huge_size + 2]
        mov     word ptr [bp + br_room_high], bx
        mov     es, word ptr [di + huge_segment]
        xor     di, di
        source_at_position
        # From here DS is the source's; the counters are reached through SS.
        jmp     .Lbyterun_step

.Lbyterun_done:
        pop     es
        pop     ds
        pop     di
        pop     si
        leave
        ret

.Lbyterun_step:
        mov     ax, word ptr [bp + br_body_high]
        test    ax, ax
        js      .Lbyterun_done
        jnz     1f
        cmp     word ptr [bp + br_body_low], 0
        je      .Lbyterun_done
1:      zero32  ax, "word ptr [bp + br_room_high]", "word ptr [bp + br_room_low]"
        jz      .Lbyterun_done
        # A step moves at most 129 bytes on: from below 8000h neither offset can wrap.
        normalise_past_half ds, si
        normalise_past_half es, di
        lodsb                                   # the control byte
        consumed 1
        xor     ah, ah
        cmp     al, byterun_nop
        je      .Lbyterun_step
        jb      .Lbyterun_literal

        # A repeat run of 257 - control bytes.
        zero32  bx, "word ptr [bp + br_source_high]", "word ptr [bp + br_source_low]"
        jz      .Lbyterun_done                  # its byte lies past the source's end
        mov     cx, 257
        sub     cx, ax
        call    take_room
        lodsb
        rep     stosb
        consumed 1
        jmp     .Lbyterun_step

        # A literal run of control + 1 bytes: what is there of them, within the room.
.Lbyterun_literal:
        inc     ax
        mov     dx, ax                          # the run's length
        mov     cx, ax
        min16_32 cx, "word ptr [bp + br_source_high]", "word ptr [bp + br_source_low]"
        call    take_room
        mov     bx, dx
        sub     bx, cx                          # the bytes not copied
        rep     movsb
        add     si, bx                          # the source moves on by the whole run
        consumed dx
        jmp     .Lbyterun_step

# CX = the smaller of CX and the room left, which is reduced by it (decode_byterun1's frame).
take_room:
        take32  cx, "word ptr [bp + br_room_high]", "word ptr [bp + br_room_low]"
        ret

# read_cmap: copies the colour map found before position DX:AX of the buffer at SI into the
# palette at DI as 6-bit colour, at most BX bytes, and no more than the source holds. Out: carry
# set when there is no CMAP, or its length is cut off by the source's end.
        .globl  read_cmap
read_cmap:
        push    di
        push    di
        push    bx
        mov     bx, ax
        mov     cx, dx
        xor     ax, ax
        xor     dx, dx
        mov     di, offset id_cmap
        call    find_chunk
        pop     cx                              # the palette's size
        pop     di                              # the palette
        jc      .Lcmap_done
        push    cx
        mov     cx, chunk_header_bytes
        call    inside
        pop     cx
        jc      .Lcmap_done
        # The count: the low 16 bits of the length, then no more than the palette takes and the
        # source holds after the header.
        push    cx
        push    ax
        push    es
        call    normalised
        mov     es, ax
        mov     ch, byte ptr es:[bx + cmap_count_position]
        mov     cl, byte ptr es:[bx + cmap_count_position + 1]
        pop     es
        pop     ax
        add32   dx, ax, chunk_header_bytes      # DX:AX = the colours' position
        pop     bx
        min16   cx, bx
        push    ax
        bytes_from_position si, ax, bx          # AX:BX = the bytes after the header
        pop     ax
        jnz     1f                              # 64 KiB or more of them
        min16   cx, bx
1:      # At most a palette's few bytes from a normalised address: no wrap.
        push    si
        push    ds
        source_at_position
        jcxz    4f
3:      lodsb
        shr     al, 2                           # 8-bit colour to the DAC's 6 bits
        stosb
        loop    3b
4:      pop     ds
        pop     si
        clc
.Lcmap_done:
        pop     di
        ret
