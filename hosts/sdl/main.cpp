// intro: the intro on the software PC, in a window or headless. The program is the front end's
// (frontend/program.h); this host brings only its window.
#include "frontend/program.h"
#include "hosts/sdl/window_host.h"

namespace {

class SdlWindows : public frontend::WindowMaker {
public:
    std::unique_ptr<frontend::Host> open(const frontend::Options& options, std::string& error) override {
        return sdl_host::open_window_host(options, error);
    }
};

}  // namespace

int main(int argc, char** argv) {
    SdlWindows windows;
    return frontend::run_program(argc, argv, &windows);
}
