// The program's modules, loaded only by a run that uses them (the window, the video recorder):
// they sit beside the program in a build and under lib/intro after an install, and are looked
// for there only, never on a search path.
#pragma once

#include <string>

namespace frontend {

struct Module {
    void* entry = nullptr;  // the module's entry point; nullptr with `error` on failure
    std::string error;
    bool missing = false;  // the failure is that no folder holds the file
};

// Loads `file` (kept loaded for the rest of the process: the code it hands out lives there) and
// finds `entry` in it. `error` names what is missing: "FILE, which is not installed (looked for
// ...)", "cannot load 'PATH': REASON" or "'PATH' is not the player's FILE".
Module load_module(const std::string& file, const char* entry);

}  // namespace frontend
