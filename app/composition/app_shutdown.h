#pragma once

#include <QtGlobal>

#include <functional>

namespace tavrix {

class ProviderContainer;

// How long the queued writes may go without any progress before they count as stopped. One step
// of a large profile on a busy machine takes seconds (tens of thousands of presets: about ten on
// half a core); that is waited for, however long the whole takes. Only a write that has stopped (a
// file system that no longer answers) ends the wait.
inline constexpr int kWriteStallLimitMs = 60000;

// Turns the event loop until `finished` answers true: true then. False once none of the preset
// vault of `container`, its preference store and its cabinet loads has finished a step for
// `stallLimitMs` by `clockMs` (a monotonic clock in milliseconds when empty; tests pass their
// own). [UI thread]
bool waitWhileWritesProgress(ProviderContainer& container, const std::function<bool()>& finished,
                             int stallLimitMs = kWriteStallLimitMs, const std::function<qint64()>& clockMs = {});

// The app's quit path, once the event loop has returned and the window is gone: runs the queued
// jobs of `container`'s preset vault and waits for the writes of its preference store and the file
// work of its cabinet loads (they drain side by side) for as long as they progress. Returns false,
// after logging, when they stopped for `stallLimitMs`. [UI thread]
bool finishPendingWrites(ProviderContainer& container, int stallLimitMs = kWriteStallLimitMs,
                         const std::function<qint64()>& clockMs = {});

// Whether a job of `container`'s vault, a write of its preference store or file work of its
// cabinet loads is still queued or running. [UI thread]
bool writesStillPending(ProviderContainer& container);

// The app's quit path for the outside programs `container` keeps running: the stem separation
// program gets "__shutdown__" and is killed when it has not ended after 2 s. [UI thread]
void stopOutsidePrograms(ProviderContainer& container);

}  // namespace tavrix
