#include "platform/pc.h"
namespace intro {
[[noreturn]] void main() {
    pc::dos_print("hello from layer\r\n$");
    uint16_t h = 0;
    static const char text[] = "ok\r\n";
    if (pc::dos_create("RESULT.TXT", 0, h)) {
        uint16_t n = 0;
        pc::dos_write(h, pc::FarAddress{pc::program_segment(), static_cast<uint16_t>(reinterpret_cast<uintptr_t>(text))}, 4, n);
        pc::dos_close(h);
    }
    pc::dos_terminate(0);
}
}
