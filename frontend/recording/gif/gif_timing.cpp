#include "frontend/recording/gif/gif_timing.h"

namespace frontend::gif {

int64_t Timing::centiseconds_at(uint64_t number) const {
    // Frame periods of 1001/60000 s, in centiseconds rounded to nearest: n * 1001 / 600.
    auto n = static_cast<int64_t>(number - first_number_);
    return (n * 1001 * 2 + 600) / 1200;
}

}  // namespace frontend::gif
