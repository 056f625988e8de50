// The SDL window as a module of its own (libintro_sdl.so), loaded by the program only when a run
// opens a window: a headless run maps no SDL, no X11 and no sound library. The module sits beside
// the program in a build and under lib/intro after an install.
#pragma once

#include <string>
#include <string_view>

#include "frontend/session.h"
#include "platform/virtual_pc/key_table.h"

namespace sdl_host {

inline constexpr const char* window_module = "libintro_sdl.so";
inline constexpr const char* window_module_entry = "intro_open_window";

// What the program asks of the window; built and read on both sides of the module.
struct WindowRequest {
    int scale = 1;
    bool fullscreen = false;
    // The program's key table: the keys the window queues are the ones the session delivers.
    const vpc::KeyInfo* (*find_key)(std::string_view name) = nullptr;
};

// The module's one entry: the window's host, or nullptr with `error` (the whole message).
using OpenWindow = frontend::Host* (*)(const WindowRequest* request, std::string* error);

}  // namespace sdl_host
