#pragma once

namespace tavrix {

// Ends the app on SIGTERM and SIGINT (a session's logout, a service manager, Ctrl+C in a terminal)
// as closing its window does: the event loop returns, and the quit path finishes the pending
// writes. The handler only wakes the event loop; the quit itself runs there. Installed once, for
// the whole run; nothing on Windows, which sends no such signals to a windowed app. [UI thread]
void tavrixQuitOnTerminationSignals();

}  // namespace tavrix
