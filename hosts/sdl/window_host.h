// The SDL player's window as the program's host: the window, and the player that plays into it.
#pragma once

#include <memory>
#include <string>

#include "frontend/session.h"
#include "hosts/sdl/window_module.h"

namespace sdl_host {

// Opens the window that `request` asks for (its scale, fullscreen), fitted to the desktop;
// nullptr with `error`, the whole message, when there is no display or the window fails.
std::unique_ptr<frontend::Host> open_window_host(const WindowRequest& request, std::string& error);

}  // namespace sdl_host
