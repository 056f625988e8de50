# The real machine: 16-bit real-mode code for DOS from the host's g++.
#
# g++ -m16 compiles ordinary 32-bit code and has the assembler put operand and address size
# prefixes in front of it (.code16gcc), so the result runs in real mode but needs a 386 or later.
# There is no C or C++ library for this target: the program brings its own start-up, memcpy and
# memset (platform/msdos), and links with a .COM linker script.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

find_program(INTRO_MSDOS_CXX NAMES g++ REQUIRED)
set(CMAKE_CXX_COMPILER ${INTRO_MSDOS_CXX})

# Nothing can be linked or run for this target at configure time.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(intro_msdos_flags
  "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie"
  "-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fcf-protection=none"
  "-fno-threadsafe-statics -mpreferred-stack-boundary=2 -ffunction-sections -fdata-sections")
string(JOIN " " intro_msdos_flags ${intro_msdos_flags})
set(CMAKE_CXX_FLAGS_INIT "${intro_msdos_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -no-pie -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments")
