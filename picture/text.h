// Numbers in messages, grouped by thousands as people write file sizes: 153,600.
#pragma once

#include <cstdint>
#include <string>

#include "system/ilbm/picture.h"

namespace picture {

inline std::string with_commas(uint64_t v) {
    std::string digits = std::to_string(v);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
    return digits;
}

// "640 x 480", as messages name the one screen size.
inline std::string screen_size_text() {
    return with_commas(intro::picture_width) + " x " + with_commas(intro::picture_height);
}

}  // namespace picture
