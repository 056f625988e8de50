// The table of a build that makes none (pixel_weights.h): every weight is worked out when needed.
#include "platform/virtual_pc/pixel_weights.h"

namespace vpc {

const size_t pixel_weight_table_size = 0;
const uint64_t pixel_weight_table[1] = {0};
const uint64_t pixel_weight_totals[1] = {0};
const uint64_t pixel_weight_groups[1] = {0};

}  // namespace vpc
