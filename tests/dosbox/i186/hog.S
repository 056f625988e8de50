# HOG.COM: ends resident with all of its memory but what is asked for, so that the next program
# DOS runs finds that little: "HOG n", n the paragraphs (hexadecimal) to leave free after it, its
# memory control block included. For the memory tests of tests/dosbox/memory_test.cpp.
        .code16
        .arch   i186,nojumps
        .intel_syntax noprefix
        .include "abi.inc"

        .equ    dos_keep_resident, 0x31
        .equ    command_tail_length, 0x80
        .equ    command_tail, 0x81
        .equ    block_paragraphs, 3             # in the memory control block, the paragraph before

        .section .text.start, "ax", @progbits
        .globl  start
start:
        # The paragraphs to leave, from the command tail's hexadecimal digits.
        xor     dx, dx
        mov     si, command_tail
        mov     cl, byte ptr [command_tail_length]
        xor     ch, ch
        jcxz    4f
1:      lodsb
        mov     ah, al
        sub     al, '0'
        cmp     al, 9
        jbe     2f
        mov     al, ah
        or      al, 0x20                        # a letter in either case
        sub     al, 'a'
        cmp     al, 5
        ja      3f                              # not a digit: skipped
        add     al, 10
2:      shl     dx, 4
        or      dl, al
3:      loop    1b
4:      mov     ax, cs
        dec     ax
        mov     es, ax
        mov     ax, word ptr es:[block_paragraphs]
        sub     ax, dx                          # what is kept
        mov     dx, ax
        mov     al, 0
        dos     dos_keep_resident
