// The weight of every pixel position in the frame hash (pixel_weight in frame_hash.h), as a table
// made when the machine library is built, for frames of up to 640 x 480 positions: summing a
// picture's weights then costs a load a pixel rather than two multiplications and the mixing.
// Beside it, the running totals every pixel_weight_total_step positions, so that the sum of the
// weights of a frame (what a colour shown everywhere adds) costs at most a step of additions, and
// a step of pixels of one index (a flat area) adds its weight as the difference of two totals.
// A build that cannot run the generator (the web page, built for another machine) has an empty
// table, and the renderer works the weights out as it needs them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vpc {

extern const size_t pixel_weight_table_size;
extern const uint64_t pixel_weight_table[];

constexpr size_t pixel_weight_total_step = 32;
// pixel_weight_totals[k]: the sum of the first k * pixel_weight_total_step weights (modulo 2^64),
// for k up to pixel_weight_table_size / pixel_weight_total_step.
extern const uint64_t pixel_weight_totals[];

// pixel_weight_groups[g]: the sum of the eight weights of positions 8g to 8g + 7, for g below
// pixel_weight_table_size / 8: a run of eight pixels of one index (a flat area) adds in one step.
extern const uint64_t pixel_weight_groups[];

}  // namespace vpc
