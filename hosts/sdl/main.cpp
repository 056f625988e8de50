// intro: the intro on the software PC, in a window or headless. The program is the front end's
// (frontend/program.h); this host brings only its window, from a module that only a run with a
// window loads (hosts/sdl/window_module.h).
#include "frontend/module.h"
#include "frontend/program.h"
#include "hosts/sdl/window_module.h"

namespace {

class SdlWindows : public frontend::WindowMaker {
public:
    std::unique_ptr<frontend::Host> open(const frontend::Options& options, std::string& error) override {
        frontend::Module module = frontend::load_module(sdl_host::window_module, sdl_host::window_module_entry);
        if (module.entry == nullptr) {
            error = "cannot open a window: it needs " + module.error + "; use --headless to run without one";
            return nullptr;
        }
        sdl_host::WindowRequest request;
        request.scale = options.scale;
        request.fullscreen = options.fullscreen;
        request.find_key = vpc::find_key;
        auto open_window = reinterpret_cast<sdl_host::OpenWindow>(module.entry);
        return std::unique_ptr<frontend::Host>(open_window(&request, &error));
    }
};

}  // namespace

int main(int argc, char** argv) {
    SdlWindows windows;
    return frontend::run_program(argc, argv, &windows);
}
