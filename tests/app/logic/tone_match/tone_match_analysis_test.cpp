/*
 * Checks how the tone match analysis turns the engine's raw numbers into a result, a score and
 * Portuguese advice. The first tests build native results by hand, starting from scalars that
 * raise no warning, and change the one value under test. The last test runs the whole analysis
 * against a recording engine library, whose call log shows whether the merge into the cabinet was
 * requested.
 */
#include "features/tone_match/application/tone_match_analysis.h"

#include "engine/tavrix_engine_library.h"
#include "support/recording_engine_control.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// Scalars 0..9 with coverages and confidence that give no warning.
std::vector<double> toneMatchQuietScalars() { return {0.0, 3.0, 1.0, 0.0, 0.0, 0.0, 0.9, 0.9, 0.9, 0.9}; }

// Builds an ok native result around the given scalars. A short vector is passed on as it is, which
// lets a test check how missing scalars are read.
TavrixToneMatchNativeResult toneMatchNative(std::vector<double> scalars) {
    TavrixToneMatchNativeResult n;
    n.ok = true;
    n.message = QStringLiteral("Correção pronta.");
    n.scalars = std::move(scalars);
    // Each curve holds its own index as its single value, so a curve read from the wrong slot
    // shows up: the first test expects 0.0 in frequencies and 4.0 in realCurve.
    for (size_t c = 0; c < n.curves.size(); ++c) n.curves[c] = {static_cast<double>(c)};
    return n;
}

TEST(ToneMatchAnalysis, FromNativeReadsScalarsAndMerge) {
    const std::pair<std::vector<float>, double> merged{{0.5f, 0.25f}, -40.0};
    {
        SCOPED_TRACE("fewer than 10 scalars read 0, confidence included");
        // Scalars 2 to 9 are missing here and read as 0. Confidence then becomes a present 0.0 and
        // not an empty optional, because an empty one stands for a negative scalar 9.
        const ToneMatchAnalysis a = ToneMatchAnalysis::fromNative(toneMatchNative({-13.0, 4.0}), merged);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.levelDiffDb, -13.0);
        EXPECT_EQ(a.beforeDb, 4.0);
        EXPECT_EQ(a.afterDb, 0.0);
        EXPECT_EQ(a.highCoverage, 0.0);
        EXPECT_EQ(a.confidence, std::optional<double>(0.0));
        EXPECT_EQ(a.clonedIr, std::optional<std::vector<float>>(merged.first));
        EXPECT_EQ(a.tailDb, std::optional<double>(-40.0));
        EXPECT_EQ(a.frequencies, std::vector<double>{0.0});
        EXPECT_EQ(a.realCurve, std::vector<double>{4.0});
    }
    {
        SCOPED_TRACE("a negative scalar 9 is no confidence and no warning");
        std::vector<double> s = toneMatchQuietScalars();
        s[9] = -1.0;
        const ToneMatchAnalysis a = ToneMatchAnalysis::fromNative(toneMatchNative(s), merged);
        EXPECT_FALSE(a.confidence.has_value());
        EXPECT_TRUE(a.warnings().isEmpty());
    }
    {
        SCOPED_TRACE("an ok result whose merge is empty fails");
        // The native part succeeded, but a merge that was done and gave no samples turns the whole
        // result into a failure. The message "Correção pronta." gives way to the merge error.
        const ToneMatchAnalysis a = ToneMatchAnalysis::fromNative(toneMatchNative(toneMatchQuietScalars()),
                                                                  std::pair<std::vector<float>, double>{{}, 0.0});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.message, QString::fromUtf8(ToneMatchAnalysis::kMergeFailed));
        EXPECT_FALSE(a.clonedIr.has_value());
    }
    const ToneMatchAnalysis failed = ToneMatchAnalysis::failed(QStringLiteral("x"));
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.confidence.has_value());
    EXPECT_TRUE(failed.frequencies.empty());
}

TEST(ToneMatchAnalysis, Improvement) {
    struct Case {
        double before, after, expected;
    };
    // The score is the share of the difference removed, held to 0..1. From 4 to 1 it is 1 - 1/4 =
    // 0.75; 4 to -1 would exceed 1 and stops at 1; 4 to 6 would be negative and stops at 0. A
    // starting difference of 0 or below gives 0, which also avoids dividing by zero.
    for (const Case& c : std::vector<Case>{{0, 0, 0}, {-1, -2, 0}, {4, 0, 1}, {4, -1, 1}, {4, 1, 0.75}, {4, 6, 0}}) {
        ToneMatchAnalysis a;
        a.beforeDb = c.before;
        a.afterDb = c.after;
        EXPECT_DOUBLE_EQ(a.improvement(), c.expected) << c.before << " " << c.after;
    }
}

// Every threshold is strict: the exact limit stays silent and a value just past it warns. Each
// case changes one quiet scalar, so exactly one warning can be expected.
TEST(ToneMatchAnalysis, WarningsAtAndPastTheirThresholds) {
    struct Case {
        const char* name;
        int scalar;
        double value;
        std::string warning;  // empty: none
    };
    // The texts also fix the rounding: 0.554 shows as 55%, 1.55 as "1,6" with a decimal comma, and
    // -12.6 as -13. The level check runs on the unrounded value, so 12.4 warns although its text
    // says 12 dB.
    const std::vector<Case> cases{
        {"low at 0.6", 6, 0.6, ""},
        {"low past", 6, 0.5999, "Pouco grave na gravação: toque mais notas nas cordas graves. Nos graves a correção foi reduzida."},
        {"mid at 0.6", 7, 0.6, ""},
        {"mid past", 7, 0.5999, "Pouco médio na gravação: toque acordes e notas no meio do braço."},
        {"high at 0.6", 8, 0.6, ""},
        {"high past", 8, 0.5999,
         "Pouco agudo na gravação: toque notas agudas e palhetadas abertas. Nos agudos a correção foi reduzida."},
        {"confidence at 0.6", 9, 0.6, ""},
        {"confidence past", 9, 0.554,
         "Confiança baixa (55%): a referência distorce ou reage diferente do amp da TAVRIX. A cor foi copiada, mas a "
         "distorção continua a do amp escolhido. Tente um amp mais parecido."},
        {"after at 1.5", 2, 1.5, ""},
        {"after past", 2, 1.55,
         "Ainda sobra diferença (1,6 dB). Escolha um amp e um gabinete mais parecidos com a referência e clone de novo."},
        {"level at 12", 0, 12.0, ""},
        {"level at -12", 0, -12.0, ""},
        {"level past", 0, -12.6,
         "A referência e a TAVRIX estavam com volumes muito diferentes (-13 dB). O cálculo igualou, mas confira os níveis "
         "de entrada."},
        {"level past, positive", 0, 12.4,
         "A referência e a TAVRIX estavam com volumes muito diferentes (12 dB). O cálculo igualou, mas confira os níveis "
         "de entrada."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> s = toneMatchQuietScalars();
        s[static_cast<size_t>(c.scalar)] = c.value;
        // An absent merge means that none was asked for, unlike an empty one, so the result stays
        // ok and can carry warnings.
        ToneMatchAnalysis a = ToneMatchAnalysis::fromNative(toneMatchNative(s), std::nullopt);
        const QStringList w = a.warnings();
        if (c.warning.empty()) {
            EXPECT_TRUE(w.isEmpty()) << w.join('|').toStdString();
        } else {
            ASSERT_EQ(w.size(), 1);
            EXPECT_EQ(w[0].toStdString(), c.warning);
        }
        // The same scalars give no advice once the result has failed.
        a.ok = false;
        EXPECT_TRUE(a.warnings().isEmpty());
    }
    // All six limits are broken at once to fix the order: low, mid, high, confidence, remaining
    // difference, level. Entries 0, 3 and 5 are enough to show it.
    std::vector<double> all{20, 3, 2, 0, 0, 0, 0.1, 0.1, 0.1, 0.1};
    const QStringList order = ToneMatchAnalysis::fromNative(toneMatchNative(all), std::nullopt).warnings();
    ASSERT_EQ(order.size(), 6);
    EXPECT_TRUE(order[0].startsWith(QStringLiteral("Pouco grave")));
    EXPECT_TRUE(order[3].startsWith(QStringLiteral("Confiança baixa (10%)")));
    EXPECT_TRUE(order[5].startsWith(QStringLiteral("A referência e a TAVRIX")));
}

TEST(ToneMatchAnalysis, AnalyzeNowMergesIntoTheCabinet) {
    // The recorder and the library open the same path, so what is set through the recorder is what
    // the analysis meets through the library.
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    ToneMatchRequest request;
    request.referenceSamples = {0.5f, 0.5f};
    request.ownSamples = {0.25f};
    request.cabinetSamples = std::vector<float>{1.0f, 0.5f};
    struct Case {
        const char* name;
        // How many samples the recording engine's merge gives back; 3 yields a clone of 3 samples,
        // and 0 stands for a merge without a result.
        int mergeCount;
        bool withCabinet;
        bool ok;
        size_t cloneSize;
    };
    for (const Case& c : std::vector<Case>{{"merged", 3, true, true, 3},
                                           {"merge gives nothing", 0, true, false, 0},
                                           {"no cabinet asked", 0, false, true, 0}}) {
        SCOPED_TRACE(c.name);
        recorder.reset();
        recorder.setToneMatch(-1, false, c.mergeCount);
        ToneMatchRequest r = request;
        if (!c.withCabinet) r.cabinetSamples.reset();
        const ToneMatchAnalysis a = analyzeToneMatchNow(r, library);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.clonedIr ? a.clonedIr->size() : 0u, c.cloneSize);
        // A merge is called once when the request has a cabinet, even if it returns nothing, and
        // is skipped without one. That separates the failed case from the ok case, though both end
        // with a clone size of 0.
        EXPECT_EQ(recorder.callsStartingWith("tm_merge").size(), c.withCabinet ? 1u : 0u);
        if (!c.ok) {
            EXPECT_EQ(a.message, QString::fromUtf8(ToneMatchAnalysis::kMergeFailed));
        }
    }
    // Clears the last case's settings, so that they are not left behind for the next user of the
    // recording library.
    recorder.reset();
}

}  // namespace
}  // namespace tavrix
