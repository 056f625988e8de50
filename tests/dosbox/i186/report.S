# The report of the 80186 test programs (FADES.COM, QUEUE.COM): "name=hex" lines built in
# report_text and written to one file through DOS, as the C++ test programs' dos_report.h does,
# so that a report never depends on the modules under test.
        .code16
        .arch   i186,nojumps
        .intel_syntax noprefix
        .include "abi.inc"

        .equ    dos_create_file, 0x3C
        .equ    dos_write_file, 0x40

        .section .rodata.report, "a", @progbits
line_end:       .asciz  "\r\n"
report_end:     .asciz  "end=1\r\n"
hex_digits:     .ascii  "0123456789abcdef"

        .section .bss.report, "aw", @nobits
        .balign 2
        .globl  report_text
report_handle:  .skip   2
report_text:    .skip   6144

        .section .text.report, "ax", @progbits

# report_open: creates the file named at DX; the program ends with status 1 when DOS refuses.
        .globl  report_open
report_open:
        xor     cx, cx
        dos     dos_create_file
        jnc     1f
        mov     al, 1
        dos     dos_terminate
1:      mov     word ptr [report_handle], ax
        ret

# report_close: "end=1", then the file is closed.
        .globl  report_close
report_close:
        push    si
        push    di
        mov     di, offset report_text
        mov     si, offset report_end
        call    put_text
        call    report_write
        mov     bx, word ptr [report_handle]
        dos     dos_close_file
        pop     di
        pop     si
        ret

# put_field: a line "<name at BX><field at DX><CX bytes from SI in hex>" at DI, which ends behind
# it. BX is kept; AX, CX, DX, SI change.
        .globl  put_field
put_field:
        push    si
        mov     si, bx
        call    put_text
        mov     si, dx
        call    put_text
        pop     si
        mov     dx, bx
        mov     bx, offset hex_digits
1:      lodsb
        mov     ah, al
        shr     al, 4
        xlat
        stosb
        mov     al, ah
        and     al, 15
        xlat
        stosb
        loop    1b
        mov     bx, dx
        mov     si, offset line_end
        # falls through

# put_text: the zero-terminated text at SI, copied to DI (DI ends behind it). AL and SI change.
        .globl  put_text
put_text:
1:      lodsb
        test    al, al
        jz      2f
        stosb
        jmp     1b
2:      ret

# report_write: report_text up to DI, appended to the file.
        .globl  report_write
report_write:
        mov     cx, di
        sub     cx, offset report_text
        mov     dx, offset report_text
        mov     bx, word ptr [report_handle]
        dos     dos_write_file
        ret
