#pragma once

#include "features/tone_library/application/tone_library_result.h"

#include <QEventLoop>
#include <QPointer>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tavrix {

// Starts an asynchronous operation and runs the caller's event loop until it answers, so the pack
// service reads as a sequence while the UI stays live. `start` gets the reply to call once with
// the answer. The answer lands in a place the reply shares: the app's quit ends every event loop,
// and an answer that comes after this wait gave up must not land in a frame that is gone. Throws
// std::runtime_error when the loop ended without the answer. [UI thread]
template <class Answer, class Start>
Answer tavrixPackAwaitAnswer(Start start) {
    struct Wait {
        std::optional<Answer> answer;
        QPointer<QEventLoop> loop;
    };
    auto wait = std::make_shared<Wait>();
    start([wait](Answer answer) {
        if (wait->answer) return;
        wait->answer.emplace(std::move(answer));
        if (wait->loop) wait->loop->quit();
    });
    if (!wait->answer) {
        QEventLoop loop;
        wait->loop = &loop;
        loop.exec();
        wait->loop = nullptr;
    }
    if (!wait->answer) throw std::runtime_error("interrompido: o app está fechando");
    return std::move(*wait->answer);
}

// The same for a tone library operation: its value, or its error thrown again. [UI thread]
template <class T, class Start>
T tavrixPackAwait(Start start) {
    return std::move(tavrixPackAwaitAnswer<ToneResult<T>>(std::move(start)).value());
}

}  // namespace tavrix
