// Scripted keys (--keys): each is pressed at the start of its vertical retrace and released
// key_hold_frames later.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/virtual_pc/key_table.h"

namespace frontend {

constexpr uint64_t key_hold_frames = 3;

// One press of a script: the key table's own name, pressed at the start of retrace `frame`.
struct ScriptedKey {
    uint64_t frame = 0;
    std::string key;
};

// The key a --keys name stands for: a key table name in any case ("Space", "ESC"), or one of the
// usual aliases ("escape", "return", "shift", ...). nullptr for no key.
const vpc::KeyInfo* find_key_name(std::string_view name);
// The list that `--keys help` prints: every key name, then the aliases.
std::string key_names_help();

// The one of `names` that `typed` (any case) is a slip of the keyboard away from: a letter wrong,
// missing or extra, or two side by side swapped (two such slips in a name of more than five
// letters), a name in another case. "" when none is, or `typed` is one of them.
std::string_view closest_name(std::string_view typed, const std::vector<std::string_view>& names);

// Appends the presses of a script "N:KEY[,N:KEY...]" (N: a retrace, 1 or more; KEY as
// find_key_name takes it) to `keys`. False with `error` naming the first item that is neither,
// an unknown key's message ending with `where_names_are` ("'--keys help' lists the key names").
bool parse_key_script(std::string_view text, std::vector<ScriptedKey>& keys, std::string& error,
                      std::string_view where_names_are);

struct KeyEvent {
    const vpc::KeyInfo* key = nullptr;
    bool down = false;
};

// The session (session.h) calls it virtually: a host without a script links no parser of one.
class KeyScript {
public:
    explicit KeyScript(const std::vector<ScriptedKey>& keys);
    virtual ~KeyScript() = default;

    // The presses and releases due at the start of retrace `frame`, releases first; presses due
    // at earlier retraces that were never asked for come now. A key pressed again while still
    // held is released and pressed anew, so that every scripted press sends its make code.
    virtual std::vector<KeyEvent> events_at(uint64_t frame);

    bool empty() const { return presses_.empty() && releases_.empty(); }

private:
    std::multimap<uint64_t, const vpc::KeyInfo*> presses_;
    std::map<const vpc::KeyInfo*, uint64_t> releases_;  // key -> frame of its release
};

}  // namespace frontend
