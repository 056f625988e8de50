// SCANS.COM: the scan-out cross-check's screens on a real VGA (DOSBox). Each screen of scans.cpp
// is set up and then changed frame after frame; after its first frame SCANn.RDY tells the host
// that it stands, and the frames go on until a key (the system's own handler and get_key). At
// the end SCANS.TXT holds, per screen, the displayed scan lines the program counted in a frame,
// which the host test judges against the software PC.
#include <stddef.h>
#include <stdint.h>

#include "platform/pc.h"
#include "system/display/display.h"
#include "system/keyboard/keyboard.h"
#include "tests/dosbox/dos_report.h"
#include "tests/dosbox/scan/scans.h"

namespace {

dos_report::Report<scancheck::screen_count * 40 + 16> report;

}  // namespace

namespace intro {

[[noreturn]] void main() {
    install_keyboard_handler();
    static char ready[] = "SCAN0.RDY";
    for (uint8_t screen = 0; screen < scancheck::screen_count; ++screen) {
        scancheck::set_up_screen(screen);
        report.fact(scancheck::screen_name(screen), scancheck::count_display_lines());
        scancheck::run_frame(screen);
        ready[4] = static_cast<char>('0' + screen);
        dos_report::write_file(ready, ready, 1);
        do {
            scancheck::run_frame(screen);
        } while (get_key() == 0);
    }
    restore_keyboard_handler();
    set_text_mode();
    report.put_text("end=1\r\n");
    report.write("SCANS.TXT");
    pc::dos_terminate(0);
}

}  // namespace intro
