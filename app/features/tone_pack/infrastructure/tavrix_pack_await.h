#pragma once

#include "features/tone_library/application/tone_library_result.h"

#include <QEventLoop>

#include <optional>
#include <utility>

namespace tavrix {

// Starts an asynchronous tone library operation and runs the caller's event loop until it
// answers, so the pack service reads as a sequence while the UI stays live. [UI thread]
template <class T, class Start>
T tavrixPackAwait(Start start) {
    std::optional<ToneResult<T>> got;
    QEventLoop loop;
    start([&got, &loop](ToneResult<T> result) {
        got.emplace(std::move(result));
        loop.quit();
    });
    if (!got) loop.exec();
    return std::move(got->value());
}

}  // namespace tavrix
