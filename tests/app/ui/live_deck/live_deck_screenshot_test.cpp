// The Live page on the real engine library and its simulated endpoints: the page after start-up
// as a player sees it on a window system (written to the build folder), and a tapped card playing a
// generated phrase.
#include "composition/app_router_provider.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "design_system/tavrix_round_switch.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/tuner/presentation/tavrix_tuner_screen.h"
#include "page_kit/output_level_chip.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

using testing::spinEventLoop;

// A short phrase of plucked notes (E2, A2, D3, G3, B3, E4), 48 kHz mono 16-bit.
void writePhrase(const QString& path) {
    const int rate = 48000;
    const double notes[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63};
    const int noteFrames = rate / 2;
    std::vector<qint16> samples;
    for (double f : notes) {
        for (int i = 0; i < noteFrames; ++i) {
            const double t = static_cast<double>(i) / rate;
            double v = 0;
            for (int h = 1; h <= 5; ++h) v += std::sin(2 * M_PI * f * h * t) / h;
            v *= 0.35 * std::exp(-3.0 * t);
            samples.push_back(static_cast<qint16>(std::lround(std::clamp(v, -1.0, 1.0) * 32767)));
        }
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 dataBytes = static_cast<quint32>(samples.size() * 2);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    for (qint16 s : samples) out << s;
}

// The float samples of a float32 WAV's data chunk, up to the end of the file.
std::vector<float> readRender(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        quint32 size = 0;
        std::memcpy(&size, bytes.constData() + at + 4, 4);
        if (bytes.mid(at, 4) == "data") {
            const qsizetype start = at + 8;
            std::vector<float> out(static_cast<size_t>((bytes.size() - start) / 4));
            std::memcpy(out.data(), bytes.constData() + start, out.size() * 4);
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

template <typename Done>
bool waitFor(ProviderContainer& container, Done done, int seconds) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        TavrixCabinetIrManager::waitForIdle(container);
        QTest::qWait(20);
    }
    return true;
}

// Writes the phrase and points the simulated endpoints at it; they read the variables when the
// engine library first needs them. The variables go when the feed does, so that no later test's
// child process inherits this test's capture and render files.
class PhraseFeed {
public:
    PhraseFeed(const QString& folder, const QString& render) {
        const QString phrase = folder + QStringLiteral("/live_deck_phrase.wav");
        writePhrase(phrase);
        QFile::remove(render);
        set("TAVRIX_SIM_CAPTURE_WAV", QFile::encodeName(phrase));
        set("TAVRIX_SIM_CAPTURE_LOOP", "1");
        set("TAVRIX_SIM_RENDER_WAV", QFile::encodeName(render));
    }
    ~PhraseFeed() {
        for (const auto& [name, previous] : previous_) {
            if (previous) qputenv(name, *previous);
            else qunsetenv(name);
        }
    }
    PhraseFeed(const PhraseFeed&) = delete;
    PhraseFeed& operator=(const PhraseFeed&) = delete;

private:
    void set(const char* name, const QByteArray& value) {
        previous_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }
    std::vector<std::pair<const char*, std::optional<QByteArray>>> previous_;
};

// A page after start-up on the real engine library, in a temporary preference store.
struct RealLivePage {
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<LiveDeckScreen> page;

    explicit RealLivePage(QSize size) {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        TavrixPresetValues::resetSharedState();
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        provideTavrixAppRouter(*container);
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        page = std::make_unique<LiveDeckScreen>(*container, nullptr, std::nullopt, std::nullopt, std::nullopt);
        page->resize(size);
        page->show();
    }
    ~RealLivePage() {
        page.reset();
        spinEventLoop();
        container.reset();
        spinEventLoop();
        store->flush();
        TavrixPresetValues::resetSharedState();
    }
};

// The engine library reads its simulated devices from the environment once, when first used: an
// earlier test on the real engine in this process would leave the phrase out. Run in a process of
// its own, marked by an environment variable.
TEST(LiveDeckRealEngine, ATappedCardPlays) {
    if (qEnvironmentVariable("TAVRIX_LIVE_PHRASE_CHILD") != QStringLiteral("1")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVRIX_LIVE_PHRASE_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=LiveDeckRealEngine.ATappedCardPlays")});
        ASSERT_TRUE(child.waitForFinished(240000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        return;
    }
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString render = folder + QStringLiteral("/live_deck_render.wav");
    const PhraseFeed feed(folder, render);
    {
        RealLivePage live(QSize(1440, 820));
        LiveDeckScreen* page = live.page.get();
        ASSERT_TRUE(waitFor(*live.container, [&] { return page->startUpFinished(); }, 60));
        spinEventLoop(10);

        // Card 3 played with the phrase looping into the simulated input.
        QTest::mouseClick(page->cardAt(3), Qt::LeftButton);
        EXPECT_EQ(page->currentIndex(), 3);
        auto bridge = page->bridge();
        ASSERT_NE(bridge, nullptr);
        bridge->takeOutputPeakHold();
        EXPECT_TRUE(waitFor(*live.container, [&] { return bridge->takeOutputPeakHold() > 0.01; }, 30));
        live.page.reset();
        bridge.reset();
        spinEventLoop();
    }
    spinEventLoop();
    // The engine is destroyed: the render file is complete.
    const auto rendered = readRender(render);
    ASSERT_GT(rendered.size(), 960u);  // at least 10 ms of stereo
    double peak = 0;
    bool finite = true;
    for (float s : rendered) {
        finite = finite && std::isfinite(s);
        peak = std::max(peak, static_cast<double>(std::fabs(s)));
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.01);
}

// Nothing of the page's frame overlaps or leaves the page: the header in its order, the
// current preset's controls inside its panel, the cards and the EDIT bar below them.
void expectLaidOut(LiveDeckScreen& page) {
    const QRect pageRect = page.rect();
    auto at = [&page](QWidget* w) { return QRect(w->mapTo(&page, QPoint(0, 0)), w->size()); };
    const std::vector<QWidget*> header = {page.musicLibraryButton(), page.midiButton(), page.songPresetsButton(),
                                          page.findChild<QWidget*>(QStringLiteral("liveBrandMark")),
                                          page.tunerButton(), page.outputChip(),
                                          page.findChild<QWidget*>(QStringLiteral("livePill"))};
    for (size_t i = 0; i < header.size(); ++i) {
        ASSERT_NE(header[i], nullptr) << i;
        EXPECT_TRUE(header[i]->isVisible()) << i;
        // The output chip draws nothing until it has read a level: an empty box is no overflow.
        EXPECT_TRUE(pageRect.contains(at(header[i])) || at(header[i]).isEmpty()) << i;
        if (i > 0) {
            EXPECT_LE(at(header[i - 1]).right(), at(header[i]).left()) << i;
        }
    }
    auto* panel = page.findChild<QWidget*>(QStringLiteral("liveCurrentPreset"));
    const std::vector<QWidget*> controls = {page.cleanSwitch(), page.rack80Switch(), page.wahSwitch(),
                                            page.phaserSwitch(), page.morphButton()};
    for (QWidget* c : controls) EXPECT_TRUE(at(panel).contains(at(c))) << c->objectName().toStdString();
    for (int i = 0; i < 8; ++i) {
        const QRect card = at(page.cardAt(i));
        EXPECT_TRUE(pageRect.contains(card)) << i;
        EXPECT_GE(card.height(), page.cardAt(i)->minimumSizeHint().height()) << i;
        EXPECT_LT(at(panel).bottom(), card.top()) << i;
        EXPECT_LT(card.bottom(), at(page.editButton()).top()) << i;
    }
    EXPECT_TRUE(pageRect.contains(at(page.editButton())));
}

// The page on a real window system (run under Xvfb on the xcb platform by its own ctest entry): it
// writes live_deck.png at 1440 x 820 (the page under the shell's bar in a 1440 x 900 window) and
// live_deck_small.png at 1024 x 640 with a morph on the current card, into the build folder.
TEST(LiveDeckScreenshot, PageOnAWindowSystem) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        if (std::getenv("TAVRIX_REQUIRE_XCB")) FAIL() << "not on xcb: " << qPrintable(QGuiApplication::platformName());
        GTEST_SKIP() << "needs the xcb platform (its ctest entry runs it under Xvfb)";
    }
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const PhraseFeed feed(folder, folder + QStringLiteral("/live_deck_screenshot_render.wav"));
    RealLivePage live(QSize(1440, 820));
    LiveDeckScreen* page = live.page.get();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    page->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(page));
    ASSERT_TRUE(waitFor(*live.container, [&] { return page->startUpFinished(); }, 60));
    // A few output chip readings of the phrase, for a live picture.
    QTest::qWait(600);
    spinEventLoop(10);

    const char* bank1[] = {"Lead Melodico", "Gospel Lead", "Solo Anos 80", "Clean Strat",
                           "Rock Gospel",   "Lead Moderno", "Worship Delay", "Worship Ambient"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(page->cardAt(i)->name().toStdString(), bank1[i]);
    EXPECT_TRUE(page->cardAt(0)->isCurrent());
    EXPECT_EQ(page->bankName(), QStringLiteral("BANK 1 TAVRIX"));
    EXPECT_EQ(LiveDeckScreen::initialsOf(page->cardAt(6)->name()), QStringLiteral("W D"));
    const struct {
        TavrixRoundSwitch* sw;
        const char* caption;
    } switches[] = {{page->cleanSwitch(), "LIMPO"},
                    {page->rack80Switch(), "DERO 80"},
                    {page->wahSwitch(), "WAH"},
                    {page->phaserSwitch(), "PHASER"}};
    for (const auto& s : switches) {
        EXPECT_TRUE(s.sw->isVisible()) << s.caption;
        EXPECT_EQ(s.sw->caption().toStdString(), s.caption);
        EXPECT_THAT(s.sw->stateWord().toStdString(), ::testing::AnyOf("ON", "OFF", "AUTO"));
    }
    EXPECT_EQ(page->morphButton()->letter(), QStringLiteral("+"));
    EXPECT_EQ(page->midiButton()->text(), QStringLiteral("MIDI"));
    EXPECT_EQ(page->editButton()->text(), QStringLiteral("EDIT"));
    EXPECT_EQ(QApplication::focusWidget(), page);
    for (auto* label : page->findChildren<QLabel*>()) {
        EXPECT_THAT(label->text().toStdString(), ::testing::Not(::testing::HasSubstr("Em breve")));
    }
    expectLaidOut(*page);
    EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
    const QString shot = folder + QStringLiteral("/live_deck.png");
    ASSERT_TRUE(page->grab().save(shot));
    std::printf("screenshot: %s\n", qPrintable(shot));

    // A smaller window, with a morph on the current card: ring, letter, pencil and badge.
    auto& preset = *tavrixFactoryPresets().at(0);
    preset.morphJson = TavrixMorphSettings::fromA(preset).toJson();
    page->build();
    page->resize(1024, 640);
    spinEventLoop(10);
    EXPECT_EQ(page->morphButton()->letter(), QStringLiteral("A"));
    EXPECT_TRUE(page->morphButton()->editButton()->isVisible());
    EXPECT_TRUE(page->cardAt(0)->badge()->isVisible());
    expectLaidOut(*page);
    EXPECT_THAT(testing::clippedTexts(*page), ::testing::IsEmpty());
    const QString small = folder + QStringLiteral("/live_deck_small.png");
    ASSERT_TRUE(page->grab().save(small));
    std::printf("screenshot: %s\n", qPrintable(small));

    // The keyboard on a control, in the page of a 1440 x 900 and of a 1024 x 680 window: the ring
    // around it, and nothing moved.
    const auto places = [page] {
        std::vector<QRect> out;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (w->objectName() != QStringLiteral("tavrixFocusRing")) out.push_back(QRect(w->mapTo(page, QPoint(0, 0)), w->size()));
        }
        return out;
    };
    const struct {
        QSize size;
        QWidget* control;
        const char* file;
    } focused[] = {{QSize(1440, 820), page->phaserSwitch(), "live_deck_focus.png"},
                   {QSize(1024, 600), page->tunerButton(), "live_deck_focus_small.png"}};
    for (const auto& f : focused) {
        page->resize(f.size);
        page->setFocus(Qt::OtherFocusReason);
        spinEventLoop(10);
        const std::vector<QRect> before = places();
        f.control->setFocus(Qt::TabFocusReason);
        spinEventLoop(10);
        EXPECT_TRUE(f.control->hasFocus()) << f.file;
        EXPECT_EQ(places(), before) << f.file;
        expectLaidOut(*page);
        const QString shotFocus = folder + QLatin1Char('/') + QString::fromLatin1(f.file);
        ASSERT_TRUE(page->grab().save(shotFocus));
        std::printf("screenshot: %s\n", qPrintable(shotFocus));
    }
    preset.morphJson.reset();
}

}  // namespace
}  // namespace tavrix
