// SIGINT and SIGTERM end a run at the machine's next step instead of killing the player, so that
// a recording in progress is finished. A second signal of the same kind kills as usual.
#pragma once

namespace frontend {

void install_stop_signals();
// The signal that asked the run to stop, or 0.
int stop_signal();

}  // namespace frontend
