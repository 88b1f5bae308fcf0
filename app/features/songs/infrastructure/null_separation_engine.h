#pragma once

#include "features/songs/infrastructure/source_separation_engine.h"

#include <QObject>

#include <exception>
#include <functional>
#include <memory>

namespace tavrix {

class SerialQueue;

// The pass-through: both stems are byte copies of the music file, whatever its format, and the
// manifest says no separation took place. Always available. The copying runs on a worker of its
// own; each file goes in under a temporary name and is renamed into place, the manifest last.
class NullSeparationEngine : public SourceSeparationEngine {
public:
    NullSeparationEngine();
    ~NullSeparationEngine() override;  // finishes a copy already started; its answer is dropped

    void isAvailable(std::function<void(bool)> reply) override;
    void separate(const QString& inputPath, const QString& outputDir, SongReply<SeparationResult> reply) override;
    bool isPassThrough() const override { return true; }

    static constexpr const char* kModel = "null (passthrough \u2014 separacao indisponivel)";

private:
    std::unique_ptr<QObject> context_;  // answers are queued to it
    std::unique_ptr<SerialQueue> worker_;
};

}  // namespace tavrix
