#pragma once

#include "engine/tavrix_engine_library.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

// What one analysis worker hands back: the value, or the text of the failure that ended it.
template <typename R>
struct TavrixAnalysisOutcome {
    std::optional<R> value;
    QString error;
};

// Runs `work` on a one-shot thread with a binding of its own (the engine library opened from
// `libraryPath`, empty for the app's default) and calls `done` with the outcome on `receiver`'s
// thread. The thread ends with the analysis, taking the engine's per-thread caches with it. When
// `receiver` is gone by then, `done` is not called. Returns the thread (it deletes itself).
template <typename R>
QThread* startTavrixAnalysisWorker(QObject* receiver, QString libraryPath,
                                   std::function<R(TavrixEngineLibrary&)> work,
                                   std::function<void(TavrixAnalysisOutcome<R>)> done) {
    auto outcome = std::make_shared<TavrixAnalysisOutcome<R>>();
    QThread* thread = QThread::create([outcome, libraryPath = std::move(libraryPath), work = std::move(work)] {
        try {
            TavrixEngineLibrary library(libraryPath);
            outcome->value.emplace(work(library));
        } catch (const std::exception& e) {
            outcome->error = QString::fromUtf8(e.what());
        } catch (...) {
            outcome->error = QStringLiteral("unknown failure");
        }
    });
    // Queued to the receiver's thread; Qt drops the call when the receiver is destroyed first.
    QObject::connect(thread, &QThread::finished, receiver, [outcome, done = std::move(done)] { done(std::move(*outcome)); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return thread;
}

}  // namespace tavrix
