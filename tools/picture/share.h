// intro-picture share: two pictures handed over as an intro that plays anywhere.
#pragma once

#include <string>
#include <vector>

namespace picture {

// The share command with its arguments (after "share"); its exit status.
int run_share(const std::vector<std::string>& args);

}  // namespace picture
