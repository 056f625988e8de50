/*
 * Exports the opener under an unmangled C name; release() passes ownership to the caller.
 */
#include "hosts/sdl/window_module.h"

#include "hosts/sdl/window_host.h"

extern "C" __attribute__((visibility("default"))) frontend::Host* intro_open_window(
    const sdl_host::WindowRequest* request, std::string* error) {
    return sdl_host::open_window_host(*request, *error).release();
}
