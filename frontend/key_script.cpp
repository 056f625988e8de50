#include "frontend/key_script.h"

#include <algorithm>
#include <utility>

namespace frontend {
namespace {

// Names people type for keys that the key table calls otherwise. A plain modifier is the left one.
constexpr std::pair<std::string_view, std::string_view> key_aliases[] = {
    {"escape", "esc"}, {"return", "enter"},  {"spacebar", "space"}, {"shift", "lshift"},
    {"ctrl", "lctrl"}, {"control", "lctrl"}, {"alt", "lalt"},       {"del", "delete"},
    {"ins", "insert"}, {"pgup", "pageup"},   {"pgdn", "pagedown"},  {"bksp", "backspace"},
};

constexpr size_t longest_key_name = 32;

// "N:KEY" with N a whole decimal number of 1 or more ("12x", "", "-1" and values past 64 bits
// refused). Digit by digit: the page carries this parser, and std::from_chars would weigh more
// than the rest of it.
bool split_item(std::string_view item, uint64_t& frame, std::string_view& name) {
    size_t colon = item.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    frame = 0;
    for (char c : item.substr(0, colon)) {
        if (c < '0' || c > '9') return false;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (frame > (UINT64_MAX - digit) / 10) return false;
        frame = frame * 10 + digit;
    }
    name = item.substr(colon + 1);
    return frame != 0 && !name.empty();
}

char lower_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits (a letter changed, dropped, added, or two neighbours swapped) from `a` to `b`, any case.
size_t slips_between(std::string_view a, std::string_view b) {
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t changed = lower_case(a[i - 1]) == lower_case(b[j - 1]) ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + changed});
            if (i > 1 && j > 1 && lower_case(a[i - 1]) == lower_case(b[j - 2]) &&
                lower_case(a[i - 2]) == lower_case(b[j - 1]))
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        before.swap(previous);
        previous.swap(row);
    }
    return previous[b.size()];
}

}  // namespace

std::string_view closest_name(std::string_view typed, const std::vector<std::string_view>& names) {
    constexpr size_t longest_compared = 40;
    if (typed.empty() || typed.size() > longest_compared) return {};
    const size_t allowed = typed.size() > 5 ? 2 : 1;
    std::string_view nearest;
    size_t fewest = allowed + 1;
    for (std::string_view name : names) {
        if (name == typed) return {};
        size_t slips = slips_between(typed, name);
        if (slips < fewest) {
            fewest = slips;
            nearest = name;
        }
    }
    return nearest;
}

const vpc::KeyInfo* find_key_name(std::string_view name) {
    if (name.empty() || name.size() > longest_key_name) return nullptr;
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [alias, key] : key_aliases) {
        if (lower == alias) return vpc::find_key(key);
    }
    return vpc::find_key(lower);
}

std::string key_names_help() {
    std::string text = "Key names for --keys N:KEY (any case; a key is named by its place on a US keyboard):\n";
    constexpr size_t line_width = 78;
    std::string line = " ";
    for (const vpc::KeyInfo& key : vpc::all_keys()) {
        if (line.size() + 1 + std::string_view(key.name).size() > line_width) {
            text += line + "\n";
            line = " ";
        }
        line += " ";
        line += key.name;
    }
    text += line + "\n\nAliases:\n";
    for (const auto& [alias, key] : key_aliases) text += "  " + std::string(alias) + " = " + std::string(key) + "\n";
    return text;
}

bool parse_key_script(std::string_view text, std::vector<ScriptedKey>& keys, std::string& error,
                      std::string_view where_names_are) {
    for (;;) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        uint64_t frame = 0;
        std::string_view name;
        if (!split_item(item, frame, name)) {
            error = "'" + std::string(item) + "' is not N:KEY with a frame N of 1 or more";
            return false;
        }
        const vpc::KeyInfo* key = find_key_name(name);
        if (key == nullptr) {
            std::vector<std::string_view> names;
            for (const vpc::KeyInfo& k : vpc::all_keys()) names.push_back(k.name);
            for (const auto& alias : key_aliases) names.push_back(alias.first);
            std::string_view nearest = closest_name(name, names);
            error = "unknown key '" + std::string(name) + "'" +
                    (nearest.empty() ? "" : "; did you mean '" + std::string(nearest) + "'?") + " (" +
                    std::string(where_names_are) + ")";
            return false;
        }
        keys.push_back({frame, key->name});
        if (comma == std::string_view::npos) return true;
        text = text.substr(comma + 1);
    }
}

KeyScript::KeyScript(const std::vector<ScriptedKey>& keys) {
    for (const ScriptedKey& k : keys) {
        const vpc::KeyInfo* info = find_key_name(k.key);
        if (info != nullptr) presses_.emplace(k.frame, info);
    }
}

std::vector<KeyEvent> KeyScript::events_at(uint64_t frame) {
    std::vector<KeyEvent> events;
    for (auto it = releases_.begin(); it != releases_.end();) {
        if (it->second <= frame) {
            events.push_back({it->first, false});
            it = releases_.erase(it);
        } else {
            ++it;
        }
    }
    // Presses whose retrace the player did not see (one before it was attached) come late
    // rather than never.
    auto first = presses_.begin();
    auto last = presses_.upper_bound(frame);
    for (auto it = first; it != last; ++it) {
        auto held = releases_.find(it->second);
        if (held != releases_.end()) {
            events.push_back({it->second, false});
            releases_.erase(held);
        }
        events.push_back({it->second, true});
        releases_[it->second] = frame + key_hold_frames;
    }
    presses_.erase(first, last);
    return events;
}

}  // namespace frontend
