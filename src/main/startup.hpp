#pragma once
// The program's entry and its set-up.

namespace quorvane {

// Exit status of every set-up failure.
inline constexpr int setup_failure_status = 101;

// Sets the program up and runs the event loop; answers the exit status: 0 when
// the last window closed or an exit was asked for, 101 when the set-up failed.
int start_program(int argc, char** argv);

}  // namespace quorvane
