/* A .COM program: one flat image loaded at offset 100h of its segment, behind the program
   segment prefix. Code, constants and data are in the file; the zeroed data (bss) and the
   1,024-byte stack follow it in memory, and the start-up routine clears the first and points
   SS:SP at the top of the second. Everything lies in the one 64 KiB segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(com_start)

stack_bytes = 1024;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.com_start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }

  /* The system keeps all its state in plain static data; nothing runs before main. */
  .init_array : {
    init_array_start = .;
    KEEP(*(.init_array .init_array.* .ctors .ctors.*))
    init_array_end = .;
  }
  ASSERT(init_array_end == init_array_start,
         "a static object needs a constructor at run time; the DOS start-up runs none")

  . = ALIGN(2);
  bss_start = .;
  .bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) }
  /* The stack top on a paragraph, so that stack segment + SP / 16 counts the whole stack. */
  . = ALIGN(16);
  bss_end = .;
  .stack (NOLOAD) : { . += stack_bytes; }
  stack_top = .;
  ASSERT(stack_top <= 0xFFF0, "program, data and stack do not fit in one 64 KiB segment")

  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.gnu*) }
}
