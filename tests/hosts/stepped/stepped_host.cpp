// A host that is called once a frame, as a libretro-style core is: the program's run is stepped
// from outside, one frame's display period a call. It has no window, so it takes the player's
// command line for a headless run and must log, write and answer exactly what `intro` does.
#include "frontend/program.h"

int main(int argc, char** argv) {
    frontend::Program program(argc, argv, nullptr);
    if (program.ended()) return program.status();
    uint64_t steps = 0;
    while (program.step()) ++steps;
    return program.finish();
}
