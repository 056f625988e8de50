// SCREENS.COM: the display cross-check's screens on a real VGA (DOSBox). Each screen of
// screens.cpp is drawn, its registers are read back, SCREENn.RDY tells the host that it stands,
// and the program waits for a key (the system's own handler and get_key) before the next. At the
// end SCREENS.TXT holds one line "name=hex bytes" per screen, as read_registers gave them; the
// host test (tests/dosbox/screens_test.cpp) judges it against the software PC.
#include <stddef.h>
#include <stdint.h>

#include "display/display.h"
#include "keyboard/keyboard.h"
#include "platform/pc.h"
#include "tests/dosbox/vgacheck/screens.h"

namespace {

char report[vgacheck::screen_count * (vgacheck::readback_bytes * 2 + 24) + 16];
uint16_t report_length = 0;

void put_char(char c) {
    if (report_length < sizeof report)
        report[report_length++] = c;
}

void put_text(const char* text) {
    while (*text != 0)
        put_char(*text++);
}

void put_hex(uint8_t value) {
    static const char digits[] = "0123456789abcdef";
    put_char(digits[value >> 4]);
    put_char(digits[value & 15u]);
}

pc::FarAddress near_address(const void* pointer) {
    return pc::FarAddress{pc::program_segment(), static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer))};
}

void write_file(const char* name, const void* bytes, uint16_t count) {
    uint16_t handle = 0;
    if (!pc::dos_create(name, pc::dos_attributes_normal, handle))
        return;
    uint16_t written = 0;
    pc::dos_write(handle, near_address(bytes), count, written);
    pc::dos_close(handle);
}

void wait_for_key() {
    for (;;) {
        intro::wait_retrace_start();
        intro::wait_retrace_end();
        if (intro::get_key() != 0)
            return;
    }
}

}  // namespace

namespace intro {

[[noreturn]] void main() {
    install_keyboard_handler();
    static uint8_t bytes[vgacheck::readback_bytes];
    static char ready[] = "SCREEN0.RDY";
    for (uint8_t screen = 0; screen < vgacheck::screen_count; ++screen) {
        vgacheck::draw_screen(screen);
        vgacheck::read_registers(bytes);
        put_text(vgacheck::screen_name(screen));
        put_char('=');
        for (uint8_t i = 0; i < vgacheck::readback_bytes; ++i)
            put_hex(bytes[i]);
        put_text("\r\n");
        ready[6] = static_cast<char>(screen < 10 ? '0' + screen : 'A' + screen - 10);
        write_file(ready, ready, 1);
        wait_for_key();
    }
    restore_keyboard_handler();
    set_text_mode();
    put_text("end=1\r\n");
    write_file("SCREENS.TXT", report, report_length);
    pc::dos_terminate(0);
}

}  // namespace intro
