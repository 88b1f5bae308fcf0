// The Live page on the real engine library and its simulated endpoints: the page after start-up
// as a player sees it (written to the build folder), and a tapped card playing a generated phrase.
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/live_deck/domain/tavrix_factory_presets.h"
#include "features/live_deck/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <cstring>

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
            // Time restarts at zero for each note, so each begins with the envelope at full height
            // and has decayed to about 0.22 (exp(-1.5)) when the next one starts.
            const double t = static_cast<double>(i) / rate;
            double v = 0;
            // Five harmonics weighted 1/h sum to at most about 2.28, which the 0.35 below brings
            // to about 0.8, so the clamp has nothing to cut with these numbers.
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
    // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the fmt chunk, 8 for the data
    // header, then the samples. Six notes of 24000 samples make 288000 bytes, so 288036 is
    // written.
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
            // The chunk's own size is not used here. The sample count comes from the bytes left in
            // the file, and a remainder shorter than 4 bytes is dropped: 10 bytes give 2 floats.
            const qsizetype start = at + 8;
            std::vector<float> out(static_cast<size_t>((bytes.size() - start) / 4));
            std::memcpy(out.data(), bytes.constData() + start, out.size() * 4);
            return out;
        }
        // Chunks are padded to an even length, so one of size 5 moves the position by 8 + 5 + 1 =
        // 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

// Asks the predicate before the clock, so a condition that already holds returns at once. The
// deadline is looked at once per round, so the idle waits inside a round can carry the total past
// the given seconds.
template <typename Done>
bool waitFor(Done done, int seconds) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        ToneLibraryIrSource::waitForIdle();  // the start-up loads cabinets once the catalogue has warmed up
        TavrixCabinetIrManager::waitForIdle();
        // Keeps this thread's event loop running between checks, so queued signals and timers are
        // delivered.
        QTest::qWait(20);
    }
    return true;
}

TEST(LiveDeckRealEngine, ScreenshotAndATappedCardPlays) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) TavrixTheme::dark().apply(*app);
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString phrase = folder + QStringLiteral("/live_deck_phrase.wav");
    const QString render = folder + QStringLiteral("/live_deck_render.wav");
    writePhrase(phrase);
    // A render left by an earlier run must not satisfy the checks at the end.
    QFile::remove(render);
    // Read by the simulated endpoints when the engine library first needs them.
    ::setenv("TAVRIX_SIM_CAPTURE_WAV", QFile::encodeName(phrase).constData(), 1);
    ::setenv("TAVRIX_SIM_CAPTURE_LOOP", "1", 1);
    ::setenv("TAVRIX_SIM_RENDER_WAV", QFile::encodeName(render).constData(), 1);

    QTemporaryDir dir;
    auto store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
    store->load();
    PreferenceStore::setShared(store);
    TavrixPresetValues::resetSharedState();
    // Declared outside the block below because the provider override captures it by reference: the
    // container has to go first.
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_REAL_ENGINE_PATH)};
    {
        ProviderContainer container;
        container.overrideWith(tavrixEngineBridgeProvider,
                               [&library](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        auto page = std::make_unique<LiveDeckScreen>(container, nullptr, std::nullopt, std::nullopt, std::nullopt);
        page->resize(1440, 820);
        page->show();
        ASSERT_TRUE(waitFor([&] { return page->startUpFinished(); }, 60));
        spinEventLoop(10);

        const QString shot = folder + QStringLiteral("/live_deck.png");
        ASSERT_TRUE(page->grab().save(shot));
        std::printf("screenshot: %s\n", qPrintable(shot));

        const char* bank1[] = {"Lead Melodico", "Gospel Lead", "Solo Anos 80", "Clean Strat",
                               "Rock Gospel",   "Lead Moderno", "Worship Delay", "Worship Ambient"};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(page->cardAt(i)->name().toStdString(), bank1[i]);
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("liveBankName"))->text(), QStringLiteral("BANK 1 TAVRIX"));
        for (auto* label : page->findChildren<QLabel*>()) EXPECT_NE(label->text(), QStringLiteral("Em breve"));

        // Card 3 played with the phrase looping into the simulated input.
        QTest::mouseClick(page->cardAt(3), Qt::LeftButton);
        EXPECT_EQ(page->currentIndex(), 3);
        auto bridge = page->bridge();
        ASSERT_NE(bridge, nullptr);
        // This reading is dropped; the wait below judges the ones taken after it.
        bridge->takeOutputPeakHold();
        EXPECT_TRUE(waitFor([&] { return bridge->takeOutputPeakHold() > 0.01; }, 30));
        // The page and the local bridge handle are released while the container still exists, and
        // the event loop then handles what their destruction has queued.
        page.reset();
        bridge.reset();
        spinEventLoop();
    }
    spinEventLoop();
    // The engine is destroyed: the render file is complete.
    const auto rendered = readRender(render);
    // 960 floats are 480 frames of two channels, 10 ms at 48 kHz.
    ASSERT_GT(rendered.size(), 960u);  // at least 10 ms of stereo
    double peak = 0;
    bool finite = true;
    for (float s : rendered) {
        // Tracked apart from the peak, because std::max keeps the old peak when the new value is
        // NaN and would hide it.
        finite = finite && std::isfinite(s);
        peak = std::max(peak, static_cast<double>(std::fabs(s)));
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.01);
    // Flushed while the temporary folder still exists; the shared state is then cleared for
    // whatever test runs next in this process.
    store->flush();
    PreferenceStore::setShared(nullptr);
    TavrixPresetValues::resetSharedState();
}

}  // namespace
}  // namespace tavrix
