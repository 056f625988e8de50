// SIGINT and SIGTERM end a run at the machine's next step instead of killing the player, so that
// a recording in progress is finished. A second signal of the same kind kills as usual.
#pragma once

#include <string>

namespace frontend {

void install_stop_signals();
// The signal that asked the run to stop, or 0.
int stop_signal();
// A second signal removes `path` (a temporary of an output being finished) before it kills, so
// that an abandoned output leaves nothing behind. One path; empty: none.
void remove_on_second_signal(const std::string& path);

}  // namespace frontend
