#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tavrix {

// What the tone library answers for a handed-over clone: its item id, or the text of the refusal.
struct ToneMatchSaveAnswer {
    std::optional<QString> id;
    QString error;
};

// How the tone match page hands a clone WAV to the library that opened it.
using ToneMatchSaveClone = std::function<void(const QString& path, std::function<void(ToneMatchSaveAnswer)> done)>;

}  // namespace tavrix
