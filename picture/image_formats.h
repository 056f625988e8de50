// Decoders of the library's own for the formats whose readers elsewhere trust their headers:
// Netpbm (P1 to P7) and IFF ILBM (planar 1 to 8 planes, EHB, HAM6/8, 24- and 32-bit, and the
// chunky PBM variant). Each reads the header, checks the size against the pixel limit, and only
// then allocates; a file that ends early loads as far as it reaches, with the damage named.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/image_load.h"

namespace picture {

bool decode_netpbm(const std::vector<uint8_t>& bytes, const std::string& name, LoadedImage& out, std::string& error,
                   uint64_t pixel_limit);
bool decode_iff_ilbm(const std::vector<uint8_t>& bytes, const std::string& name, LoadedImage& out, std::string& error,
                     uint64_t pixel_limit);

}  // namespace picture
