// The PC key that an SDL scancode stands for, by its name in the machine's key table.
#pragma once

#include <SDL2/SDL_scancode.h>

namespace sdl_host {

// nullptr for a key the PC keyboard does not have.
const char* pc_key_name(SDL_Scancode scancode);

}  // namespace sdl_host
