# Memory blocks and file access: the system's thin layer over the DOS memory and file services.
# No state of its own; every operation reports success or failure in the carry flag and never
# passes a DOS error code on. (The writing operations of the C++ module have no caller in the
# intro, so they are not part of this program.)
        .code16
        .arch   i186,nojumps
        .intel_syntax noprefix
        .include "abi.inc"

        .equ    file_read_size, 0x8000          # bytes per read of load_file
        .equ    read_segment_step, file_read_size / paragraph_bytes   # 800h

# allocate_blocks: one block per entry of the table at SI ({paragraphs, address of the word that
# receives the block}, ended by an entry of 0 paragraphs), in table order; stops at the first
# refusal, keeping the earlier blocks. Out: carry set when DOS refused one.
        .section .text.allocate_blocks, "ax", @progbits
        .globl  allocate_blocks
allocate_blocks:
        push    si
1:      mov     ax, word ptr [si]
        test    ax, ax
        jz      2f                              # carry is clear after test
        call    allocate_block
        jc      2f
        mov     bx, word ptr [si + 2]
        mov     word ptr [bx], ax
        add     si, 4
        jmp     1b
2:      pop     si
        ret

# allocate_block: AX paragraphs. Out: carry clear and AX = the block's segment, or carry set.
        .section .text.allocate_block, "ax", @progbits
        .globl  allocate_block
allocate_block:
        mov     bx, ax
        dos     dos_allocate_memory
        ret

# close_file: the handle in AX. Out: carry set when DOS refused.
        .section .text.close_file, "ax", @progbits
        .globl  close_file
close_file:
        mov     bx, ax
        dos     dos_close_file
        ret

# load_file: reads the whole file named at SI (zero-terminated) to BX:CX, 32,768 bytes a read,
# never writing past DX:AX bytes (the room) from there. A file longer than the room, or a read
# that DOS refuses, closes the handle and fails (carry set).
#
# Full reads, the destination's segment advancing by 800h each time, until a read returns
# nothing; the last read before the room's end asks only for what is left of it. When the room
# is full, one byte more, read into its own last byte, tells whether the file ended exactly there
# (nothing comes back, nothing changes) or goes on (the load fails).
        .section .text.load_file, "ax", @progbits
        .globl  load_file
        .equ    lf_handle, -2
        .equ    lf_segment, -4                  # where the next read goes: segment ...
        .equ    lf_offset, -6                   # ... and offset (the destination's own)
        .equ    lf_left_low, -8                 # room not yet read into
        .equ    lf_left_high, -10
        .equ    lf_room_low, -12
        .equ    lf_room_high, -14
        .equ    lf_start, -16                   # the destination's segment
load_file:
        enter   16, 0
        mov     word ptr [bp + lf_segment], bx
        mov     word ptr [bp + lf_start], bx
        mov     word ptr [bp + lf_offset], cx
        mov     word ptr [bp + lf_left_low], ax
        mov     word ptr [bp + lf_left_high], dx
        mov     word ptr [bp + lf_room_low], ax
        mov     word ptr [bp + lf_room_high], dx
        mov     dx, si
        mov     al, dos_access_read
        dos     dos_open_file
        jnc     3f
        leave                                   # nothing opened, nothing to close
        ret
3:      mov     word ptr [bp + lf_handle], ax
.Lload_next:
        zero32  ax, "word ptr [bp + lf_left_high]", "word ptr [bp + lf_left_low]"
        jz      .Lload_room_full
        mov     cx, file_read_size
        min16_32 cx, "word ptr [bp + lf_left_high]", "word ptr [bp + lf_left_low]"
        push    cx
        mov     dx, word ptr [bp + lf_offset]
        mov     ax, word ptr [bp + lf_segment]
        call    read_block
        pop     cx
        jc      .Lload_fail
        test    ax, ax
        jz      .Lload_ended
        sub32   "word ptr [bp + lf_left_high]", "word ptr [bp + lf_left_low]", cx
        add     word ptr [bp + lf_segment], read_segment_step
        jmp     .Lload_next

.Lload_room_full:
        # The room's last byte: its far address normalised from destination + room - 1.
        mov     ax, word ptr [bp + lf_room_low]
        mov     dx, word ptr [bp + lf_room_high]
        zero32  bx, dx, ax
        jz      .Lload_fail                     # a room of 0: no byte to read the end into
        sub32   dx, ax, 1
        add32   dx, ax, "word ptr [bp + lf_offset]"
        position_to_far
        add     ax, word ptr [bp + lf_start]
        mov     dx, bx
        mov     cx, 1
        call    read_block
        jc      .Lload_fail
        test    ax, ax
        jz      .Lload_ended                    # nothing more: the file ends with the room
.Lload_fail:
        stc
        jmp     1f
.Lload_ended:
        clc
        # The handle is closed either way; the carry says how the load went, whatever the close.
1:      pushf
        mov     ax, word ptr [bp + lf_handle]
        call    close_file
        popf
        leave
        ret

# DOS read of CX bytes from the handle at [bp + lf_handle] to AX:DX. Out: carry set when DOS
# refused, else AX = the bytes read (0 at the end of the file).
read_block:
        mov     bx, word ptr [bp + lf_handle]
        push    ds
        mov     ds, ax
        dos     dos_read_file
        pop     ds
        ret
