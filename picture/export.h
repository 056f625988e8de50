// export: the PNG of what the player shows for a picture file, made by the system's own code on
// the software PC: mode 12h and the palette registers as the intro sets them, show_picture, the
// picture's colours in the DAC, and the frame the screen then shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/ilbm_writer.h"
#include "platform/virtual_pc/frame.h"

namespace picture {

// False with `error` when the player would not load the file or its reader cannot decode it
// (no body, no colour map); nothing is shown then.
bool show_as_player(const std::vector<uint8_t>& file, vpc::Frame& frame, std::string& error);

// The same, as the colour number of each pixel (from the VGA's planes) and the colour the
// screen shows for each number.
bool show_as_player(const std::vector<uint8_t>& file, IndexedImage& shown, std::string& error);

}  // namespace picture
