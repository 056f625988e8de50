// The animated PNG writer: PNG chunks of our own (acTL, fcTL, IDAT, fdAT) on libdeflate.
//
// Each changed picture is one frame that stores only the rectangle that changed, drawn over the
// frame before (dispose NONE, blend SOURCE), compressed on a thread of its own while the machine
// goes on. A held picture is no frame: it lengthens the delay of the frame on show. Delays are
// whole milliseconds (browsers keep no finer), each frame starting at the machine's time rounded
// to the millisecond, so that they add up to the machine's time.
#pragma once

#include <memory>
#include <string>

#include "frontend/recording/recorder.h"

namespace frontend {

// Creates the file for `settings` (format apng); null with `error` when it cannot be, and then
// nothing is left on disk.
std::unique_ptr<Recorder> open_apng_recorder(const RecordSettings& settings, std::string& error);

}  // namespace frontend
