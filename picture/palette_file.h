// Fixed palettes for pictures that must share their colours: a GIMP palette file (.gpl, as GIMP
// and GrafX2 write it) or an image whose colours are the palette.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/ilbm_writer.h"
#include "picture/image_load.h"

namespace picture {

// The palette in `bytes`; `name` is for messages. A GPL file's first 16 entries are used (a
// 256-entry palette of a paint program in 16-colour work keeps them there), with a note when it
// has more; an image gives its colours in the order they first appear, and may have at most 16.
// False with `error` when neither reads as a palette. Images in formats the library does not
// read itself go to `other`, as in decode_image.
bool read_palette(const std::vector<uint8_t>& bytes, const std::string& name, std::vector<Rgb>& palette,
                  std::vector<std::string>& notes, std::string& error, OtherFormats other = nullptr);

}  // namespace picture
