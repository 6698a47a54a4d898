// Quit requests (a quit signal, the window's close button) are counted as
// they arrive, from a signal handler or any thread, and again as the loop
// hands them to the script: while one waits, a script call that keeps the
// loop from it is stopped, so that the close handler still runs.
#pragma once

namespace talvik {

// Safe in a signal handler and on any thread.
void note_quit_request();
// The loop has handed a quit request to the script: all that arrived are served.
void note_quit_delivered();
bool quit_request_waiting();

}  // namespace talvik
