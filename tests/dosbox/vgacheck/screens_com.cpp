// SCREENS.COM: the display cross-check's screens on a real VGA (DOSBox). Each screen of
// screens.cpp is drawn, its registers are read back, SCREENn.RDY tells the host that it stands,
// and the program waits for a key (the system's own handler and get_key) before the next. At the
// end SCREENS.TXT holds one line "name=hex bytes" per screen, as read_registers gave them; the
// host test (tests/dosbox/screens_test.cpp) judges it against the software PC.
#include <stddef.h>
#include <stdint.h>

#include "platform/pc.h"
#include "system/display/display.h"
#include "system/keyboard/keyboard.h"
#include "tests/dosbox/dos_report.h"
#include "tests/dosbox/vgacheck/screens.h"

namespace {

dos_report::Report<vgacheck::screen_count*(vgacheck::readback_bytes * 2 + 24) + 16> report;

void wait_for_key() {
    for (;;) {
        intro::wait_retrace_start();
        intro::wait_retrace_end();
        if (intro::get_key() != 0) return;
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
        report.fact_bytes(vgacheck::screen_name(screen), bytes, vgacheck::readback_bytes);
        ready[6] = static_cast<char>(screen < 10 ? '0' + screen : 'A' + screen - 10);
        dos_report::write_file(ready, ready, 1);
        wait_for_key();
    }
    restore_keyboard_handler();
    set_text_mode();
    report.put_text("end=1\r\n");
    report.write("SCREENS.TXT");
    pc::dos_terminate(0);
}

}  // namespace intro
