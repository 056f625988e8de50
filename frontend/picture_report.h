// What the player says about the intro's pictures on standard error. The intro itself ends
// silently when a picture does not load, and shows whatever a damaged one leaves on the screen;
// the player is the host and may tell its user why nothing, or something wrong, showed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/virtual_pc/dos_files.h"
#include "system/sequence/sequence.h"

namespace frontend {

// Before a windowed run: empty when the intro's first picture would load, else the message that
// says why it would not (a run that ends before its first frame needs no window).
std::string first_picture_problem(const std::filesystem::path& folder);

// After a run: one message for each picture the intro opened that did not load or does not show
// correctly, judged by what the run read of it (`files`, the machine's DOS file table, records
// each open and its bytes), so that a file changed during or after the run changes nothing.
std::vector<std::string> picture_problems(const std::filesystem::path& folder, const vpc::FileTable& files);

}  // namespace frontend
