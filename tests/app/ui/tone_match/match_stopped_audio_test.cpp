// Both match pages after another page stopped the audio: the engine keeps the input count of its
// last connect, but drops its interface sheet, and the pages go by the sheet.
#include "core/prefs/preference_store.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/effect_match/presentation/effect_match_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_match/presentation/tone_match_screen.h"
#include "support/event_loop.h"
#include "support/fake_timers.h"
#include "support/recording_engine_control.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {
namespace {

constexpr const char* kMatchStoppedRunningSheet = "Alto-falantes\t4\tInterface USB\t4\tCOMPARTILHADO\t48000\t480\t10.0";

class MatchStoppedHost final : public EffectMatchHost {
public:
    EffectMatchParams current() override { return EffectMatchParams::defaults(); }
    void preview(const EffectMatchParams&) override {}
    std::optional<QString> apply(const EffectMatchParams&, bool, bool, bool) override { return std::nullopt; }
    void restore() override {}
    void suspend() override {}
};

// The visible accessible objects named `name` under `root`, as a screen reader finds them.
std::vector<QAccessibleInterface*> matchStoppedAccessible(QWidget* root, const QString& name) {
    std::vector<QAccessibleInterface*> found;
    std::vector<QAccessibleInterface*> open{QAccessible::queryAccessibleInterface(root)};
    while (!open.empty()) {
        QAccessibleInterface* node = open.back();
        open.pop_back();
        if (!node || !node->isValid() || node->state().invisible) continue;
        if (node->text(QAccessible::Name) == name) found.push_back(node);
        for (int i = 0; i < node->childCount(); ++i) open.push_back(node->child(i));
    }
    return found;
}

// One of the two pages, as the table drives it.
struct MatchStoppedPage {
    std::unique_ptr<QWidget> widget;
    std::function<std::vector<int>()> refChoices;
    std::function<void()> startRecording;
};

class MatchStoppedAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        oldTmp = qgetenv("TMPDIR");
        QDir().mkpath(dir.filePath(QStringLiteral("tmp")));
        qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("tmp"))));
        store = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        store->load();
        PreferenceStore::setShared(store);
        ToneLibraryIrSource::setRootResolver([root = dir.filePath(QStringLiteral("library"))]() -> std::optional<QString> { return root; });
        TavrixCabinetIrManager::resetLoadedIrIdForTests();
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(tavrixEngineBridgeProvider, [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        keep = container->watch(tavrixEngineBridgeProvider);
        cabinets = std::make_unique<TavrixCabinetIrManager>(TavrixCabinetIrManager::Options{store, {}});
        timers = std::make_shared<testing::FakeTimers>();
    }
    void TearDown() override {
        page.widget.reset();
        TavrixCabinetIrManager::waitForIdle();
        testing::spinEventLoop();
        keep.reset();
        container.reset();
        store->flush();
        PreferenceStore::setShared(nullptr);
        ToneLibraryIrSource::setRootResolver({});
        qputenv("TMPDIR", oldTmp);
    }
    void open(bool tone) {
        page.widget.reset();
        testing::spinEventLoop();
        MatchViewSeams seams;
        seams.timers = timers;
        if (tone) {
            auto screen = std::make_unique<ToneMatchScreen>(
                *container, [](const QString&, std::function<void(ToneMatchSaveAnswer)> done) { done({QStringLiteral("x"), {}}); },
                seams);
            ToneMatchScreen* shown = screen.get();
            page.refChoices = [shown] { return shown->controller().refChoices(); };
            page.startRecording = [shown] { shown->controller().startRecording(); };
            page.widget = std::move(screen);
        } else {
            auto screen = std::make_unique<EffectMatchScreen>(container->read(tavrixEngineBridgeProvider), *cabinets,
                                                              std::make_shared<MatchStoppedHost>(), seams);
            EffectMatchScreen* shown = screen.get();
            page.refChoices = [shown] { return shown->controller().refChoices(); };
            page.startRecording = [shown] { shown->controller().startRecording(); };
            page.widget = std::move(screen);
        }
        page.widget->resize(1440, 900);
        page.widget->show();
        testing::spinEventLoop();
    }
    int labelsShowing(const QString& text) const {
        int n = 0;
        for (auto* l : page.widget->findChildren<QLabel*>()) n += l->isVisible() && l->text() == text;
        return n;
    }

    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    QTemporaryDir dir;
    QByteArray oldTmp;
    std::shared_ptr<PreferenceStore> store;
    std::unique_ptr<ProviderContainer> container;
    ProviderSubscription keep;
    std::unique_ptr<TavrixCabinetIrManager> cabinets;
    std::shared_ptr<testing::FakeTimers> timers;
    MatchStoppedPage page;
};

// The engine's count still says 4 inputs after the Studio's PAUSE: a page that believed it would
// offer GRAVAR and record nothing. Stopped, each page says so once, GRAVAR is off as a screen
// reader finds it, a start asked for anyway records nothing, and no stale input or level is shown.
TEST_F(MatchStoppedAudioTest, BothPagesTellStoppedAudioByTheInterfaceSheet) {
    const QString stopped = QStringLiteral("O áudio está parado. Abra o LIVE com a interface ligada e volte aqui.");
    struct Case {
        const char* name;
        bool tone;
        bool running;
        std::vector<int> refChoices;
        const char* guitarMeter;
    };
    const std::vector<Case> cases{
        {"tone match, audio stopped", true, false, {}, "Guitarra  sem sinal"},
        {"tone match, audio running", true, true, {1, 2, 3}, "Guitarra  -6 dBFS"},
        {"effect match, audio stopped", false, false, {}, "Guitarra  sem sinal"},
        {"effect match, audio running", false, true, {1, 2, 3}, "Guitarra  -6 dBFS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.setInput(4, 0, {0.5f, 0.25f, 0.25f, 0.25f});
        // The engine answers an empty sheet while no stream runs.
        recorder.setText(testing::kTextStageInfo, c.running ? kMatchStoppedRunningSheet : "");
        open(c.tone);
        timers->advance(120);  // one level poll
        testing::spinEventLoop();

        const auto record = matchStoppedAccessible(page.widget.get(), QStringLiteral("GRAVAR"));
        ASSERT_EQ(record.size(), 1u);
        EXPECT_EQ(record[0]->state().disabled, !c.running);
        EXPECT_EQ(matchStoppedAccessible(page.widget.get(), stopped).size(), c.running ? 0u : 1u);
        EXPECT_EQ(page.refChoices(), c.refChoices);
        EXPECT_EQ(matchStoppedAccessible(page.widget.get(), QString::fromUtf8(c.guitarMeter)).size(), 1u);
        if (c.running) continue;

        page.startRecording();  // as a key or a late click would
        TavrixCabinetIrManager::waitForIdle();
        testing::spinEventLoop();
        EXPECT_TRUE(recorder.callsStartingWith("tm_start").empty());
        EXPECT_EQ(matchStoppedAccessible(page.widget.get(), stopped).size(), 1u);
        EXPECT_EQ(labelsShowing(stopped), 1);
    }
}

}  // namespace
}  // namespace tavrix
