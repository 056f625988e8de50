// Screenshots (--screenshot N:FILE.png): the frame shown after retrace N, as an 8-bit RGB PNG,
// written as every output is (output_file.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/virtual_pc/frame.h"

namespace frontend {

struct Screenshot {
    uint64_t frame = 0;
    std::filesystem::path file;
};

// Writes `frame` to `path`: a failure leaves no partial file and the old one as it was; false
// with `error` ("cannot write 'PATH': why").
bool write_png(const vpc::Frame& frame, const std::string& path, std::string& error);

// The screenshots a run was asked for, taken as their frames come. The session (session.h)
// calls it virtually: a host that takes no screenshots then links no PNG encoder.
class Screenshots {
public:
    explicit Screenshots(const std::vector<Screenshot>& asked);
    virtual ~Screenshots() = default;

    virtual bool due(uint64_t frame) const { return files_.count(frame) != 0; }
    // Writes those of retrace `frame` from `shown`, the frame shown after it; false
    // with `error` at the first that could not be written.
    virtual bool take(uint64_t frame, const vpc::IndexedFrame& shown, std::string& error);
    // Those whose frame never came, because the run ended first.
    std::vector<Screenshot> missed() const;

private:
    std::multimap<uint64_t, std::filesystem::path> files_;
    vpc::Frame rgb_;
};

}  // namespace frontend
