#pragma once

#include <QString>

#include <functional>

namespace tavrix {

// The app's console log ("TAVRIX ...: ..." lines): standard error by default; tests capture it.
// UI thread.
void tavrixConsoleLog(const QString& line);
// Installs a sink (none restores standard error).
void setTavrixConsoleSink(std::function<void(const QString& line)> sink);

}  // namespace tavrix
