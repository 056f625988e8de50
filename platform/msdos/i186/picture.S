# Picture output: the picture in load_buffer to picture_buffer, picture_palette and the four
# planes of the 640 x 480 16-colour mode. (The C++ module's picture size and 320-pixel row
# conversion have no caller in the intro, so they are not part of this program.)
        .code16
        .arch   i186,nojumps
        .intel_syntax noprefix
        .include "abi.inc"

        .equ    sequencer_map_mask, 0x02
        .equ    screen_planes, 4
        .equ    screen_rows, 480
        .equ    plane_row_bytes, 80                     # one bit a pixel
        .equ    picture_row_paragraphs, 320 / paragraph_bytes   # a row of four planes: 20
        .equ    plane_row_paragraphs, plane_row_bytes / paragraph_bytes  # 5

# The shared buffers: DOS blocks by segment (0 until allocated), and the picture's colours.
        .section .bss.picture, "aw", @nobits
        .balign 2
        .globl  picture_buffer, load_buffer, picture_palette
picture_buffer:
        .skip   2
load_buffer:
        .skip   2
picture_palette:
        .skip   picture_palette_bytes

        .section .text.show_picture, "ax", @progbits
        .globl  show_picture
        .equ    sp_file, -6                     # HugeBuffer {load_buffer, 153,600}
        .equ    sp_picture, -12                 # HugeBuffer {picture_buffer, 153,600}
        .equ    sp_rows, -14
show_picture:
        enter   14, 0
        push    si
        push    di
        push    es
        mov     ax, word ptr [load_buffer]
        mov     word ptr [bp + sp_file + huge_segment], ax
        mov     ax, word ptr [picture_buffer]
        mov     word ptr [bp + sp_picture + huge_segment], ax
        mov     ax, picture_bytes_low
        mov     word ptr [bp + sp_file + huge_size], ax
        mov     word ptr [bp + sp_picture + huge_size], ax
        mov     ax, picture_bytes_high
        mov     word ptr [bp + sp_file + huge_size + 2], ax
        mov     word ptr [bp + sp_picture + huge_size + 2], ax
        # The stack is in the program's segment, so its near addresses are the data's too.
        lea     si, [bp + sp_file]
        lea     di, [bp + sp_picture]
        call    decode_ilbm
        # With no BODY end to go by, no colour map is read: the screen keeps the previous
        # picture's body and so the palette keeps the colours that belong to it.
        jnc     1f
        xor     ax, ax
        xor     dx, dx
1:      mov     di, offset picture_palette
        mov     bx, picture_palette_bytes
        call    read_cmap

        # Plane by plane, row by row: the rows of picture_buffer hold planes 0 to 3 in turn,
        # 80 bytes each, so plane p of row r starts r * 320 + p * 80 bytes in, a whole number of
        # paragraphs: its far address is picture_buffer + r * 20 + p * 5 : 0.
        mov     ax, video_segment
        mov     es, ax
        mov     bx, word ptr [picture_buffer]
        mov     ah, 1                           # the plane's map mask
.Lshow_plane:
        push    bx
        xor     di, di
        mov     word ptr [bp + sp_rows], screen_rows
.Lshow_row:
        out_port sequencer_index, sequencer_map_mask
        inc     dx
        mov     al, ah
        out     dx, al
        push    ds
        mov     ds, bx
        xor     si, si
        mov     cx, plane_row_bytes
        rep     movsb
        pop     ds
        add     bx, picture_row_paragraphs
        dec     word ptr [bp + sp_rows]
        jnz     .Lshow_row
        pop     bx
        add     bx, plane_row_paragraphs
        shl     ah, 1
        cmp     ah, 1 << screen_planes
        jne     .Lshow_plane
        pop     es
        pop     di
        pop     si
        leave
        ret
