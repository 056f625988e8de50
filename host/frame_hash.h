// The frame hash lives with the renderer (platform/virtual_pc/frame_hash.h), so that every host
// computes the same values; the player's code names it here.
#pragma once

#include "platform/virtual_pc/frame_hash.h"

namespace player {

using vpc::frame_hash;
using vpc::hash_hex;

}  // namespace player
