/* INTRO.COM from the 80186 sources: one flat image loaded at offset 100h of its segment, behind
   the program segment prefix. The executable section holds code alone, constants and data
   follow in sections of their own, so that a disassembly of the executable sections reads
   instructions only. The zeroed data and the 1,024-byte stack follow the file in memory; the
   start-up clears the first and points SS:SP at the top of the second. Everything lies in the one
   64 KiB segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(start)

stack_bytes = 1024;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }

  . = ALIGN(2);
  bss_start = .;
  .bss (NOLOAD) : { *(.bss .bss.*) }
  /* The stack top on a paragraph, so that stack segment + SP / 16 counts the whole stack. */
  . = ALIGN(16);
  bss_end = .;
  .stack (NOLOAD) : { . += stack_bytes; }
  stack_top = .;
  ASSERT(stack_top <= 0xFFF0, "program, data and stack do not fit in one 64 KiB segment")

  /DISCARD/ : { *(.comment) *(.note*) }
}
