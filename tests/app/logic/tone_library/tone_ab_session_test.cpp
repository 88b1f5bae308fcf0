// The A/B comparison's rules over a recording engine port: which item each button plays, the
// level trims and their line, the blind draw, and what leaving puts back.
#include "features/tone_library/application/tone_ab_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// One log entry for any of the three engine calls, so a test can check their order in one list.
// What a call has no use for stays neutral: a restore has an empty target and a trim of 0, and an
// IR always records false for the cabinet.
struct AbCall {
    std::string what;  // "ir", "nam" or "restore"
    std::string target;
    double trim = 0.0;
    bool includesCabinet = false;
};

// Records every call and answers at once with `accept`.
class AbRecordingEngine : public ToneAbEngine {
public:
    // The answer is given before this returns, so the session has already handled it when play()
    // comes back. The tests can then read playing() and error() on the next line without an event
    // loop.
    void playIr(const std::string& id, double trim, std::function<void(bool)> done) override {
        calls.push_back({"ir", id, trim, false});
        done(accept);
    }
    void playNam(const QString& path, bool withCabinet, double trim, std::function<void(bool)> done) override {
        calls.push_back({"nam", path.toStdString(), trim, withCabinet});
        done(accept);
    }
    // Here the callback may be empty and is checked first, while the two play methods call theirs
    // unconditionally.
    void restorePreset(std::function<void()> done) override {
        calls.push_back({"restore", "", 0.0, false});
        if (done) done();
    }
    // Read at the moment of each call, so a test can flip it between two plays and make only the
    // later one fail.
    bool accept = true;
    std::vector<AbCall> calls;
};

// Without pluckRms the item has no probe at all, which stands for a NAM the engine never measured.
// The cabinet flag has three states: true, false and, when left out, unknown.
ToneLibraryItem abModel(const std::string& id, std::optional<double> pluckRms, std::optional<bool> cabinet = {}) {
    ToneLibraryItem item;
    item.id = id;
    item.kind = ToneFileKind::nam;
    item.displayName = id;
    item.analysis.kind = ToneFileKind::nam;
    item.analysis.nam = NamTechnicalInfo{};
    item.analysis.nam->includesCabinet = cabinet;
    if (pluckRms) {
        item.analysis.probe = ToneProbeMetrics{};
        item.analysis.probe->pluckRmsDbfs = pluckRms;
    }
    return item;
}

// Only the presence of a conversion matters to the level cases, so a default one is enough.
ToneLibraryItem abIr(const std::string& id, bool converted) {
    ToneLibraryItem item;
    item.id = id;
    item.kind = ToneFileKind::impulseResponse;
    item.displayName = id;
    if (converted) item.conversion = ToneIrConversion{};
    return item;
}

class ToneAbSessionTest : public ::testing::Test {
protected:
    // Every session made here shares the fixture's engine, so two sessions in one test add to the
    // same call list. The path function turns id "a" into "/lib/originais/a.nam", and the fixed
    // default seed keeps the blind draw repeatable.
    std::unique_ptr<ToneAbSession> session(const ToneLibraryItem& a, std::vector<ToneLibraryItem> candidates,
                                           std::uint32_t seed = 7) {
        return std::make_unique<ToneAbSession>(
            a, std::move(candidates), engine,
            [](const ToneLibraryItem& item) { return QStringLiteral("/lib/originais/%1.nam").arg(QString::fromStdString(item.id)); },
            seed);
    }
    std::shared_ptr<AbRecordingEngine> engine = std::make_shared<AbRecordingEngine>();
};

TEST_F(ToneAbSessionTest, LevelTrimsAndTheLevelLine) {
    // Each side takes half the measured difference, with opposite signs: trimA is (b - a) / 2, so
    // -20 and -18 give +1 and -1. For -40 and -10 the half would be 15, and the trim stops at 12.
    // A gap of 0.04 still gives trims of 0.02, though the line says both sound equally loud. IR
    // pairs get no trim; they match only when both have a converted copy.
    struct Case {
        ToneLibraryItem a, b;
        double trimA, trimB;
        bool matched;
        const char* note;
    };
    const std::vector<Case> cases{
        {abModel("a", -40), abModel("b", -10), 12, -12, true,
         "Nível igualado: diferença medida de 30,0 dB compensada (metade em cada lado)."},
        {abModel("a", -20), abModel("b", -18), 1, -1, true,
         "Nível igualado: diferença medida de 2,0 dB compensada (metade em cada lado)."},
        {abModel("a", -20), abModel("b", -20.04), -0.02, 0.02, true, "Nível igualado: os dois já soam no mesmo volume."},
        {abModel("a", -20), abModel("b", std::nullopt), 0, 0, false,
         "Nível não igualado: falta a medida do motor de um dos NAM."},
        {abIr("a", true), abIr("b", true), 0, 0, true,
         "Nível igualado: os dois IR têm a mesma energia (como os gabinetes de fábrica)."},
        {abIr("a", true), abIr("b", false), 0, 0, false, "Nível não igualado: falta a cópia convertida de um dos IR."},
    };
    for (const Case& c : cases) {
        auto s = session(c.a, {c.b});
        // Being in the candidate list does not make an item B. Until setB is called nothing counts
        // as matched and the line asks for a choice.
        EXPECT_EQ(s->levelNote().toStdString(), "Escolha o B para comparar.");
        EXPECT_FALSE(s->levelMatched());
        s->setB(c.b);
        // Compared with a tolerance because values such as -20.04 have no exact binary form, so
        // their halves are not exact either.
        EXPECT_NEAR(s->trimOf(c.a), c.trimA, 1e-9) << c.note;
        EXPECT_NEAR(s->trimOf(c.b), c.trimB, 1e-9) << c.note;
        EXPECT_EQ(s->levelMatched(), c.matched) << c.note;
        EXPECT_EQ(s->levelNote().toStdString(), c.note);
    }
}

TEST_F(ToneAbSessionTest, PlaysSendTheItemTheTrimAndTheCabinetFlag) {
    auto s = session(abModel("a", -20, true), {abModel("b", -18)});
    s->setB(abModel("b", -18));
    s->toggle();  // nothing played yet: side A
    s->play(ToneAbSide::b);
    // Asserted rather than expected, because the lines below index into the list.
    ASSERT_EQ(engine->calls.size(), 2u);
    EXPECT_EQ(engine->calls[0].target, "/lib/originais/a.nam");
    EXPECT_TRUE(engine->calls[0].includesCabinet);
    EXPECT_NEAR(engine->calls[0].trim, 1.0, 1e-9);
    EXPECT_EQ(engine->calls[1].target, "/lib/originais/b.nam");
    // This model's cabinet flag is unknown, and unknown reaches the engine as false.
    EXPECT_FALSE(engine->calls[1].includesCabinet);
    EXPECT_NEAR(engine->calls[1].trim, -1.0, 1e-9);
    EXPECT_EQ(s->playing(), ToneAbSide::b);

    // The calls of the first session are still in the shared engine, so the checks below look at
    // the last entry only.
    auto irs = session(abIr("x", true), {abIr("y", true)});
    irs->setB(abIr("y", true));
    irs->play(ToneAbSide::b);
    EXPECT_EQ(engine->calls.back().what, "ir");
    // An IR is addressed by its id with a "lib:" prefix, whereas a NAM goes out as a file path.
    EXPECT_EQ(engine->calls.back().target, "lib:y");
}

TEST_F(ToneAbSessionTest, ChoosingAnotherBWhileBPlaysPlaysTheNewOne) {
    auto s = session(abIr("x", true), {abIr("y", true), abIr("z", true)});
    s->play(ToneAbSide::b);  // no B yet: nothing
    EXPECT_TRUE(engine->calls.empty());
    s->setB(abIr("y", true));
    s->play(ToneAbSide::b);
    // No play() follows: since side B is the one sounding, setB itself sends the new item, which
    // makes the second call.
    s->setB(abIr("z", true));
    ASSERT_EQ(engine->calls.size(), 2u);
    EXPECT_EQ(engine->calls[1].target, "lib:z");
    EXPECT_EQ(s->playing(), ToneAbSide::b);
}

TEST_F(ToneAbSessionTest, FailedPlayKeepsThePlayingSideAndShowsTheError) {
    auto s = session(abIr("x", true), {abIr("y", true)});
    s->setB(abIr("y", true));
    s->play(ToneAbSide::a);
    // Changed only after side A has loaded, so the session has a playing side to keep when B is
    // refused.
    engine->accept = false;
    int changes = 0;
    // Connected after the first play, so the count covers the signals of the failed play alone.
    QObject::connect(s.get(), &ToneAbSession::changed, s.get(), [&changes] { ++changes; });
    s->play(ToneAbSide::b);
    EXPECT_EQ(changes, 2);  // busy, then the answer
    EXPECT_EQ(s->playing(), ToneAbSide::a);
    EXPECT_FALSE(s->busy());
    EXPECT_EQ(s->error().value_or(QString()).toStdString(),
              "O motor não carregou. Abra o LIVE com a interface ligada e tente de novo.");
}

TEST_F(ToneAbSessionTest, LeavingRestoresThePresetOnlyWhenAPlayWasTried) {
    {
        auto s = session(abIr("x", true), {abIr("y", true)});
        s->setB(abIr("y", true));
        // No play was tried, so the preset is untouched and closing must send nothing, not even a
        // restore.
        s->close();
        EXPECT_TRUE(engine->calls.empty());
    }
    {
        // A model that the engine selected and then refused has already changed the amp.
        engine->accept = false;
        // Side A can be played with no candidates and no B chosen.
        auto s = session(abModel("a", -20), {});
        s->play(ToneAbSide::a);
        EXPECT_FALSE(s->playing().has_value());
        s->close();
        // The refused play comes first and the restore second. The block above left the shared
        // list empty, so both calls belong to this session.
        ASSERT_EQ(engine->calls.size(), 2u);
        EXPECT_EQ(engine->calls[1].what, "restore");
    }
}

TEST_F(ToneAbSessionTest, PlaysRunOneAtATime) {
    // Keeps the callback instead of answering, so the session stays busy until the test calls
    // pending itself.
    struct LateEngine : AbRecordingEngine {
        void playIr(const std::string& id, double trim, std::function<void(bool)> done) override {
            calls.push_back({"ir", id, trim, false});
            pending = std::move(done);
        }
        std::function<void(bool)> pending;
    };
    auto late = std::make_shared<LateEngine>();
    ToneAbSession s(abIr("x", true), {}, late, [](const ToneLibraryItem&) { return QString(); }, 1);
    s.setB(abIr("y", true));
    s.play(ToneAbSide::a);
    EXPECT_TRUE(s.busy());
    // While the first play waits for its answer, this one must not reach the engine; the call
    // count stays at 1.
    s.play(ToneAbSide::b);
    EXPECT_EQ(late->calls.size(), 1u);
    late->pending(true);
    EXPECT_EQ(s.playing(), ToneAbSide::a);
}

TEST_F(ToneAbSessionTest, BlindDrawIsSeededAndHidesUntilRevealed) {
    // Records the draw after each of sixteen setBlind(true) calls, so two sessions with the same
    // seed must agree on the entire sequence and not just on one lucky flip.
    const auto draws = [this](std::uint32_t seed) {
        auto s = session(abIr("x", true), {abIr("y", true)}, seed);
        s->setB(abIr("y", true));
        std::vector<bool> out;
        for (int i = 0; i < 16; ++i) {
            s->setBlind(true);
            out.push_back(s->swapped());
        }
        return out;
    };
    EXPECT_EQ(draws(42), draws(42));
    int swaps = 0;
    // The seeds are fixed, so the count is the same on each run. A fair draw gives about 100 swaps
    // in 200 with a spread of about 7, so the limits of 60 and 140 leave wide room yet still catch
    // a draw that ignores its seed or leans to one side.
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        auto s = session(abIr("x", true), {abIr("y", true)}, seed);
        s->setB(abIr("y", true));
        s->setBlind(true);
        swaps += s->swapped() ? 1 : 0;
    }
    EXPECT_GT(swaps, 60);
    EXPECT_LT(swaps, 140);

    // Find a seed that swaps, then check which item each button plays.
    for (std::uint32_t seed = 0;; ++seed) {
        auto s = session(abIr("x", true), {abIr("y", true)}, seed);
        s->setB(abIr("y", true));
        s->setBlind(true);
        // The loop has no end of its own; it relies on some seed swapping, which the count above
        // has just checked for the same starting seeds.
        if (!s->swapped()) continue;
        // With the sides swapped, button A plays B's item and button B plays A's.
        EXPECT_EQ(s->itemFor(ToneAbSide::a)->id, "y");
        EXPECT_EQ(s->itemFor(ToneAbSide::b)->id, "x");
        s->reveal();
        EXPECT_TRUE(s->revealed());
        // Turning blind mode off clears both the reveal and the swap, so button A is back on its
        // own item.
        s->setBlind(false);
        EXPECT_FALSE(s->revealed());
        EXPECT_FALSE(s->swapped());
        EXPECT_EQ(s->itemFor(ToneAbSide::a)->id, "x");
        break;
    }
}

}  // namespace
}  // namespace tavrix
