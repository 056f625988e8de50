// The PC key for a browser's KeyboardEvent.code, which names the physical key as a make code does.
#pragma once

#include <string_view>

namespace web {

// The name in the software PC's key table (platform/virtual_pc/key_table.h), or nullptr for a
// key that a PC keyboard does not have.
const char* pc_key_name(std::string_view dom_code);

}  // namespace web
