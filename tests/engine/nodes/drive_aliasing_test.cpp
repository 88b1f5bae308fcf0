#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "drive_test_support.h"
#include "nodes/drive_engine.h"

namespace tavrix::dsp::nodes {
namespace {

using testing::runBlocks;
using testing::sine;

// Energy below 4 kHz (above DC and the asymmetric models' offset) relative to the whole output,
// in dB, for a full-scale 5 kHz sine at 48 kHz: every harmonic of 5 kHz lies at 5 kHz or above, so
// whatever lands there has folded back.
double foldedEnergyDb(int model, double amplitude) {
    TavrixDriveEngine e;
    e.selectModel(model);
    e.prepare({48000.0, 256, 2});
    const int warmUp = 4800;
    const int n = 16384;
    const std::vector<float> out =
        runBlocks(sine(5000.0, amplitude, warmUp + n), 2, 256, [&](AudioBufferView& v) { e.process(v); });
    const std::vector<float> tail(out.begin() + warmUp, out.end());
    const std::vector<double> p = testing::powerSpectrum(tail);
    const double binHz = 48000.0 / n;
    double folded = 0.0;
    double total = 0.0;
    for (size_t k = 0; k < p.size(); ++k) {
        const double f = double(k) * binHz;
        total += p[k];
        if (f >= 50.0 && f <= 3950.0) folded += p[k];
    }
    return 10.0 * std::log10(folded / total);
}

TEST(DriveAliasing, FoldedEnergyBelowFourKilohertzStaysUnderItsMeasuredBound) {
    // Regression guard, not a target: the values measured when the models were written
    // (default settings, trims and tone stack included), plus 3 dB. In order legacy, tsPro,
    // santo, vexlo, ice, acLead, modernLead.
    const double measuredDb[TavrixDriveEngine::kModelCount] = {-36.2, -28.4, -28.3, -27.0, -26.4, -29.1, -24.2};
    for (int model = 0; model < TavrixDriveEngine::kModelCount; ++model) {
        const double db = foldedEnergyDb(model, 1.0);
        EXPECT_LT(db, measuredDb[model] + 3.0) << "model " << model << " folded " << db << " dB";
        // At -80 dBFS the models are nearly linear: the measure itself adds no folded energy.
        const double quietDb = foldedEnergyDb(model, 1e-4);
        EXPECT_LT(quietDb, -60.0) << "model " << model;
    }
}

}  // namespace
}  // namespace tavrix::dsp::nodes
