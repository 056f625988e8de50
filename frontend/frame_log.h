// One line of the frame log (--frame-log, and the web page's deterministic mode): a JSON object
// per displayed frame with its number, the machine's time, the screen hash, whether anything is
// lit, and the keys delivered at its retrace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/virtual_pc/frame_hash.h"

namespace frontend {

struct LoggedKey {
    std::string name;
    bool down = false;
};

// What the log says of one retrace, gathered while it passes.
struct FrameLogEntry {
    uint64_t frame = 0;
    bool displayed = false;  // a frame was displayed after this retrace: the entry gets a line
    uint64_t screen = 0;
    bool visible = false;
    int64_t time_ns = 0;
    std::vector<LoggedKey> keys;
};

// The line, ending in a newline.
inline std::string frame_log_line(uint64_t frame, int64_t time_ns, uint64_t screen, bool visible,
                                  const std::vector<LoggedKey>& keys) {
    std::string line = "{\"frame\":" + std::to_string(frame) + ",\"time_ns\":" + std::to_string(time_ns) +
                       ",\"screen\":\"" + vpc::hash_hex(screen) + "\",\"visible\":" + (visible ? "true" : "false") +
                       ",\"keys\":[";
    for (size_t i = 0; i < keys.size(); ++i) {
        line += (i == 0 ? "{\"key\":\"" : ",{\"key\":\"") + keys[i].name + "\",\"event\":\"" +
                (keys[i].down ? "down" : "up") + "\"}";
    }
    line += "]}\n";
    return line;
}

inline std::string frame_log_line(const FrameLogEntry& entry) {
    return frame_log_line(entry.frame, entry.time_ns, entry.screen, entry.visible, entry.keys);
}

}  // namespace frontend
