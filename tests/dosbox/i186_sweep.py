#!/usr/bin/env python3
"""Sweeps the executable sections of a linked 16-bit ELF for instructions that no 80186 has.

    i186_sweep.py PROGRAM.elf     exit 0 when every instruction is 8086/80186 code, 1 otherwise
    i186_sweep.py --self-test     assembles small programs with and without 386 code and checks
                                  that the sweep passes the first and names what is wrong in each
                                  of the others

The ELF's executable sections must hold code alone (the linker script of platform/msdos/i186
keeps constants and data in sections of their own), so that a linear disassembly with
`objdump -d -m i8086` reads every instruction from its first byte and never data as code.

Refused: the operand and address size prefixes (66h, 67h) and the FS and GS segment prefixes
(64h, 65h); every 0Fh opcode (the 286 and 386 two-byte instructions: movzx, setcc, near
conditional jumps, lss, ...); 63h (arpl); a move to or from FS or GS; the x87 escapes D8h-DFh
(there is no coprocessor to take them); and anything objdump cannot decode ("(bad)", ".byte",
a register it names "?").
"""

import re
import subprocess
import sys
import tempfile
from pathlib import Path

REFUSED_PREFIXES = {0x66: "operand size prefix 66h", 0x67: "address size prefix 67h",
                    0x64: "FS prefix 64h", 0x65: "GS prefix 65h"}
# Prefixes an 8086 knows, which may stand before the opcode.
PREFIXES = {0xF0, 0xF2, 0xF3, 0x26, 0x2E, 0x36, 0x3E}

# "     100:\tfa                   \tcli"
LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")


def disassemble(elf):
    result = subprocess.run(["objdump", "-d", "-m", "i8086", "-M", "intel", "-w", str(elf)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"objdump failed on {elf}: {result.stderr.strip()}")
    return result.stdout


def findings(listing):
    """(address, bytes, text, reason) for each refused instruction; the count of instructions."""
    found = []
    count = 0
    for line in listing.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        address, hex_bytes, text = match.group(1), match.group(2).split(), match.group(3).strip()
        if not text:
            # A continuation line of a long instruction's bytes: its first line was judged.
            continue
        count += 1
        code = [int(b, 16) for b in hex_bytes]
        reason = None
        if "(bad)" in text or text.startswith(".byte") or "?" in text:
            reason = "bytes objdump cannot decode"
        else:
            i = 0
            while i < len(code) and (code[i] in PREFIXES or code[i] in REFUSED_PREFIXES):
                if code[i] in REFUSED_PREFIXES:
                    reason = REFUSED_PREFIXES[code[i]]
                    break
                i += 1
            if reason is None and i < len(code):
                opcode = code[i]
                if opcode == 0x0F:
                    reason = "0Fh opcode (286/386 instruction)"
                elif opcode == 0x63:
                    reason = "arpl (63h)"
                elif 0xD8 <= opcode <= 0xDF:
                    reason = "x87 escape"
                elif opcode in (0x8C, 0x8E) and len(code) > i + 1 and (code[i + 1] >> 3) & 7 in (4, 5):
                    reason = "move to or from FS or GS"
        if reason is not None:
            found.append((address, " ".join(hex_bytes), text, reason))
    return found, count


def sweep(elf):
    found, count = findings(disassemble(elf))
    return found, count


def main_sweep(elf):
    if not Path(elf).is_file():
        print(f"i186_sweep: no file {elf}", file=sys.stderr)
        return 2
    found, count = sweep(elf)
    if count == 0:
        print(f"i186_sweep: {elf}: no instructions in its executable sections", file=sys.stderr)
        return 1
    for address, code, text, reason in found:
        print(f"{elf}: {address}: {code:<24} {text}   <- {reason}")
    if found:
        print(f"i186_sweep: {len(found)} of {count} instructions are not 80186 code", file=sys.stderr)
        return 1
    print(f"i186_sweep: {elf}: all {count} instructions are 8086/80186 code")
    return 0


# The self-test's programs: the first is 80186 code and passes; each other one holds a single
# instruction that no 80186 has (assembled without .arch i186, or as bytes), and the sweep must
# name it. Each sits between 80186 instructions, as in a real program.
CLEAN = """
    .code16
    .arch i186,nojumps
    .intel_syntax noprefix
    .text
start:
    pusha
    push 0x1234
    imul ax, bx, 7
    shl ax, 3
    enter 4, 0
    leave
    rep outsb
    mov ax, es:[bx + si + 2]
    jz start
    popa
    ret
"""

DIRTY = [
    ("operand size prefix 66h", "mov eax, 1"),
    ("address size prefix 67h", "mov al, [eax]"),
    ("FS prefix 64h", "mov al, fs:[bx]"),
    ("GS prefix 65h", "mov al, gs:[bx]"),
    ("0Fh opcode (286/386 instruction)", "movzx ax, bl"),
    ("0Fh opcode (286/386 instruction)", "setc al"),
    ("0Fh opcode (286/386 instruction)", "jz near_target\n    .skip 300, 0x90\nnear_target:"),
    ("arpl (63h)", "arpl ax, bx"),
    ("move to or from FS or GS", "mov fs, ax"),
    ("move to or from FS or GS", "mov ax, gs"),
    ("x87 escape", "fld1"),
    # Bytes that are no instruction, shown as "(bad)", as ".byte" or with a register "?".
    ("bytes objdump cannot decode", ".byte 0xfe, 0xf8"),
    ("bytes objdump cannot decode", ".byte 0x8f, 0xc8"),
    ("bytes objdump cannot decode", ".byte 0x8e, 0xf8"),
]


def assemble(source, directory, name):
    s_file = Path(directory) / f"{name}.S"
    o_file = Path(directory) / f"{name}.o"
    elf = Path(directory) / f"{name}.elf"
    s_file.write_text(source)
    subprocess.run(["as", "--32", "-o", str(o_file), str(s_file)], check=True, capture_output=True)
    subprocess.run(["ld", "-m", "elf_i386", "-Ttext=0x100", "-e", "0x100", "-o", str(elf), str(o_file)],
                   check=True, capture_output=True)
    return elf


def self_test():
    failures = 0
    with tempfile.TemporaryDirectory(prefix="i186-sweep-") as directory:
        found, count = sweep(assemble(CLEAN, directory, "clean"))
        if found or count < 10:
            print(f"FAIL: the 80186 program was refused or not read: {found}, {count} instructions")
            failures += 1
        for n, (reason, instruction) in enumerate(DIRTY):
            # Without .arch i186, so that the assembler takes the 386 instruction; the rest of
            # the program stays 80186 code.
            source = CLEAN.replace(".arch i186,nojumps", "").replace("    popa\n", f"    {instruction}\n    popa\n")
            found, _ = sweep(assemble(source, directory, f"dirty{n}"))
            reasons = [f[3] for f in found]
            if not reasons or set(reasons) != {reason}:
                print(f"FAIL: {instruction.splitlines()[0]!r}: wanted [{reason!r}], the sweep said {reasons}")
                failures += 1
    if failures:
        print(f"i186_sweep self-test: {failures} of {len(DIRTY) + 1} cases failed")
        return 1
    print(f"i186_sweep self-test: the 80186 program passes and each of {len(DIRTY)} 386 instructions is named")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main_sweep(sys.argv[1]))
