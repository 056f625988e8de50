// One line of the frame log (--frame-log, and the web page's deterministic mode): a JSON object
// per displayed frame with its number, the machine's time, the screen hash, whether anything is
// lit, and the keys delivered at its retrace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/frame_hash.h"

namespace player {

struct LoggedKey {
    std::string name;
    bool down = false;
};

// The line, ending in a newline.
inline std::string frame_log_line(uint64_t frame, int64_t time_ns, uint64_t screen, bool visible,
                                  const std::vector<LoggedKey>& keys) {
    std::string line = "{\"frame\":" + std::to_string(frame) + ",\"time_ns\":" + std::to_string(time_ns) +
                       ",\"screen\":\"" + hash_hex(screen) + "\",\"visible\":" + (visible ? "true" : "false") +
                       ",\"keys\":[";
    for (size_t i = 0; i < keys.size(); ++i) {
        line += (i == 0 ? "{\"key\":\"" : ",{\"key\":\"") + keys[i].name + "\",\"event\":\"" +
                (keys[i].down ? "down" : "up") + "\"}";
    }
    line += "]}\n";
    return line;
}

}  // namespace player
