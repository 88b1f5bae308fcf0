/*
 * Hands each line to one process-wide replaceable function or, while that function is empty,
 * writes it to standard error as UTF-8 with a newline.
 */
#include "core/logging/tavrix_console_log.h"

#include <cstdio>

namespace tavrix {

namespace {

std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> s;
    return s;
}

}  // namespace

void tavrixConsoleLog(const QString& line) {
    if (const auto s = sink()) {
        s(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

void setTavrixConsoleSink(std::function<void(const QString&)> s) { sink() = std::move(s); }

}  // namespace tavrix
