#pragma once

#include "features/songs/infrastructure/source_separation_engine.h"

namespace tavrix {

// The built-in guitar reduction, reserved for a trained model of the app's own. Its weights file
// `tavrix_guitar_reduction_v1.onnx` in the application-support folder makes it available; no such
// file ships and there is no inference yet, so its separation always fails.
class TavrixGuitarReductionEngine : public SourceSeparationEngine {
public:
    // `appSupport` is the folder to look in; empty means AppFolders::appSupport().
    explicit TavrixGuitarReductionEngine(QString appSupport = {});

    void isAvailable(std::function<void(bool)> reply) override;
    void separate(const QString& inputPath, const QString& outputDir, SongReply<SeparationResult> reply) override;

    // `_weightsFilePath`
    QString weightsFilePath() const;

private:
    QString appSupport_;
};

}  // namespace tavrix
