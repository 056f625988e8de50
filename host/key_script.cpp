#include "host/key_script.h"

namespace player {

KeyScript::KeyScript(const std::vector<ScriptedKey>& keys) {
    for (const ScriptedKey& k : keys) {
        const vpc::KeyInfo* info = vpc::find_key(k.key);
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
    auto [first, last] = presses_.equal_range(frame);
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

}  // namespace player
