#pragma once

namespace tavrix {

inline constexpr int kQuitWriteLimitMs = 5000;

// The app's quit path, once the event loop has returned and the window is gone: runs the preset
// vault's queued jobs and waits for the preference store's writes, at most `limitMs` for both
// (they drain side by side). Returns false, after logging, when something was still pending then.
// [UI thread]
bool finishPendingWrites(int limitMs = kQuitWriteLimitMs);

// The app's quit path for the outside programs it keeps running: the stem separation program gets
// "__shutdown__" and is killed when it has not ended after 2 s. [UI thread]
void stopOutsidePrograms();

}  // namespace tavrix
