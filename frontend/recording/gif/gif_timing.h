// The delays of a GIF's pictures. GIF delays are whole centiseconds, and browsers show a delay
// under 2 cs as 10 cs. Delays come from the running total of machine time (the rounding of one
// picture is made good by the next); a picture that would get less than 2 cs is merged into the
// one after it, which takes over its start (the recorder does the merging). So the file's total
// stays the machine's, while a fade that changes every frame (1.67 cs) loses about one step in
// three.
#pragma once

#include <cstdint>

namespace frontend::gif {

constexpr int largest_delay = 0xFFFF;
constexpr int shortest_delay = 2;  // browsers show anything shorter as 10 cs

class Timing {
public:
    // The recording's first frame: retrace `number` is at 0 cs.
    void start(uint64_t number) { first_number_ = number; }
    // The delay a picture written now gets if it ends at retrace `number`: what the machine's
    // time then is, less what the written pictures already take. May be under shortest_delay.
    int64_t delay_until(uint64_t number) const { return centiseconds_at(number) - written_centiseconds_; }
    static bool too_short(int64_t delay) { return delay < shortest_delay; }
    // A picture of `delay` cs went into the file.
    void written(int delay) { written_centiseconds_ += delay; }

private:
    int64_t centiseconds_at(uint64_t number) const;

    uint64_t first_number_ = 0;
    int64_t written_centiseconds_ = 0;  // delays of the emitted pictures
};

}  // namespace frontend::gif
