// The tone library page over a library of 2,000 items on the stand-in engine: building the page up
// to its opened, laid-out list (at most 200 ms), one search keystroke to the updated list (at most
// 16 ms) and selecting an item to its built detail (at most 30 ms). Over the libraries IR collectors
// keep (10,000 and 40,000 items, tone_library_big_fixture.h), with the app's kept library: from the
// click to the drawn list with the library's first opening included, and the page's first frame
// meanwhile (at most 300 ms); from the click to the drawn list once the library is kept (at most
// 300 ms); the opening alone; the first visit's first frame while the catalogue lists the library
// behind the Live start (at most 100 ms). Each prints the machine's dense float rate beside its figures.
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tone_engine_ab.h"
#include "features/tone_library/application/tone_library.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/infrastructure/tone_library_kept.h"
#include "features/tone_library/infrastructure/tone_library_store.h"
#include "features/tone_library/presentation/tone_library_screen.h"

#include "dense_float_rate.h"
#include "tone_library_big_fixture.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavrix;

constexpr int kToneBenchItems = 2000;

// 2,000 intact items, half models and half impulse responses, with tags and styles to filter on.
void toneBenchWriteLibrary(const QString& root) {
    ToneLibraryStore files(root);
    QDir().mkpath(files.originals());
    QDir().mkpath(files.converted());
    std::vector<ToneLibraryItem> items;
    items.reserve(kToneBenchItems);
    for (int i = 0; i < kToneBenchItems; ++i) {
        const QByteArray bytes = QByteArray("tone-") + QByteArray::number(i);
        const bool nam = i % 2 == 0;
        ToneLibraryItem item;
        item.id = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
        item.kind = nam ? ToneFileKind::nam : ToneFileKind::impulseResponse;
        item.displayName = (nam ? "Amp " : "Gabinete ") + std::to_string(i);
        item.originalFileName = item.displayName;
        item.storedFileName = item.id + (nam ? ".nam" : ".wav");
        item.sizeBytes = bytes.size();
        item.analyzerVersion = "tone-analyzer-1";
        item.tags = {i % 3 == 0 ? "Solo" : "Base", "Tag " + std::to_string(i % 40)};
        item.style = i % 5 == 0 ? std::optional<std::string>("Rock") : std::nullopt;
        item.analysis.kind = item.kind;
        item.analysis.sha256 = item.id;
        item.analysis.engineProfileId = std::string(kTavrixEngineProfile.id);
        item.analysis.verification = nam ? ToneVerificationLevel::engine : ToneVerificationLevel::structure;
        if (nam) {
            NamTechnicalInfo info;
            info.architecture = "WaveNet";
            info.sampleRate = 48000;
            info.weightCount = 13802;
            item.analysis.nam = info;
        } else {
            IrTechnicalInfo info;
            info.channels = 1;
            info.sampleRate = 48000;
            info.frames = 2048;
            item.analysis.ir = info;
            // An engine copy, so the opening has nothing to convert.
            ToneIrConversion conversion;
            conversion.fileName = item.id + ".wav";
            conversion.sha256 = std::string(64, '0');
            conversion.frames = 1;
            conversion.converterVersion = "ir-converter-1";
            item.conversion = conversion;
            QFile converted(files.convertedFile(QString::fromStdString(conversion.fileName)));
            if (!converted.open(QIODevice::WriteOnly)) std::abort();
            converted.write(QByteArray(48, '\0'));
        }
        QFile stored(files.storedFile(QString::fromStdString(item.storedFileName)));
        if (!stored.open(QIODevice::WriteOnly)) std::abort();
        stored.write(bytes);
        items.push_back(std::move(item));
    }
    files.saveIndex(items);
}

// The offscreen platform warns on every window size hint; writing that out is not the page's cost.
void toneBenchQuiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct ToneBenchFixture {
    // The 2,000 items written here, or the library already made at `madeRoot`.
    explicit ToneBenchFixture(const QString& madeRoot = {}) {
        previousHandler = qInstallMessageHandler(&toneBenchQuiet);
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        container.overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        container.overrideWith(tavrixEngineBridgeProvider,
                               [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        root = madeRoot.isEmpty() ? dir.path() + QStringLiteral("/tavrix_library") : madeRoot;
        container.overrideWith(toneLibraryIrSourceProvider,
                               [r = root](ProviderRef&) { return std::make_shared<ToneLibraryIrSource>(r); });
        if (madeRoot.isEmpty()) toneBenchWriteLibrary(root);
        container.overrideWith(toneLibraryKeeperProvider, [r = root](ProviderRef& ref) {
            return std::make_shared<ToneLibraryKeeper>(
                [r](ToneReply<std::shared_ptr<ToneLibrary>> done, ToneLibrary::Progress progress) {
                    ToneLibrary::open(r, collaborators(), std::move(done), std::move(progress));
                },
                ref.read(toneLibraryIrSourceProvider));
        });
    }
    ~ToneBenchFixture() {
        QCoreApplication::processEvents();
        qInstallMessageHandler(previousHandler);
        store->flush();
    }
    static ToneLibraryCollaborators collaborators() {
        ToneLibraryCollaborators c;
        c.analyze = [](const QString&) { return ToneAnalysis{}; };
        c.convertIr = [](const QByteArray&) { return IrConversionResult::failed("-"); };
        return c;
    }
    ToneLibraryScreenSeams seams() {
        ToneLibraryScreenSeams s;
        s.openLibrary = [this](ToneReply<std::shared_ptr<ToneLibrary>> done) {
            if (opened) {
                // Handed over on a later turn, as an opening answers.
                QTimer::singleShot(0, [library = std::move(opened), done] {
                    done(ToneResult<std::shared_ptr<ToneLibrary>>::success(library));
                });
                return;
            }
            ToneLibrary::open(root, collaborators(), std::move(done));
        };
        s.reveal = [](const QString&) {};
        s.probeAvailable = true;
        return s;
    }
    // The page at 1440 x 900, once its library is open and laid out.
    std::unique_ptr<ToneLibraryScreen> openPage() {
        auto page = std::make_unique<ToneLibraryScreen>(container, toneLibraryRig, seams());
        page->resize(1440, 900);
        page->show();
        while (page->controller()->opening()) {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::WaitForMoreEvents);
        }
        QCoreApplication::processEvents();
        return page;
    }
    void closePage(std::unique_ptr<ToneLibraryScreen>& page) {
        page.reset();
        // Wait for the library's lock to be free again before the next opening. The library closes
        // on its own thread, later on a busy machine: a thousand turns of an idle event loop were
        // over in a few milliseconds, and the next opening then found the library busy.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ToneLibraryStore probe(root);
            try {
                probe.openAndLock();
                return;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The page as the app builds it, over the container's kept library: shown and drawn as it is
    // first (`firstFrameMs`, from the click), then run until its list is drawn.
    std::unique_ptr<ToneLibraryScreen> clickKeptPage(double* firstFrameMs) {
        const auto click = std::chrono::steady_clock::now();
        ToneLibraryScreenSeams s = seams();
        s.openLibrary = {};
        auto page = std::make_unique<ToneLibraryScreen>(container, toneLibraryRig, std::move(s));
        page->resize(1440, 900);
        page->show();
        page->repaint();
        *firstFrameMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - click).count();
        while (page->controller()->opening()) {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::WaitForMoreEvents);
        }
        QCoreApplication::processEvents();
        page->repaint();
        return page;
    }
    // Lets the kept library go, as a fresh process starts without it.
    void forgetKeptLibrary() {
        container.invalidate(toneLibraryKeeperProvider);
        std::unique_ptr<ToneLibraryScreen> none;
        closePage(none);
    }

    // Opens the library now, for the next page to take instead of opening it itself.
    bool openAhead() {
        std::optional<ToneResult<std::shared_ptr<ToneLibrary>>> got;
        ToneLibrary::open(root, collaborators(), [&](ToneResult<std::shared_ptr<ToneLibrary>> result) { got.emplace(std::move(result)); });
        while (!got) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!got->ok()) return false;
        opened = got->value();
        return true;
    }

    QtMessageHandler previousHandler = nullptr;
    std::shared_ptr<ToneLibrary> opened;
    QTemporaryDir dir;
    QString root;
    std::shared_ptr<PreferenceStore> store;
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_BENCH_RECORDING_ENGINE)};
    ProviderContainer container;
};

void BM_ToneLibraryPageBuild(benchmark::State& state) {
    ToneBenchFixture fixture;
    for (auto _ : state) {
        auto page = fixture.openPage();
        state.PauseTiming();
        fixture.closePage(page);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ToneLibraryPageBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

bool toneBenchListed(ToneLibraryScreen& page, benchmark::State& state) {
    const std::size_t listed = page.controller()->allItems().size();
    if (listed == static_cast<size_t>(state.range(0))) return true;
    // What the page shows instead, so that a failed run says why.
    const auto& error = page.controller()->openError();
    const std::string why = "the page did not list the library (" + std::to_string(listed) + " items listed" +
                            (error ? "; " + error->toStdString() : std::string()) + ")";
    state.SkipWithError(why.c_str());
    return false;
}

// From the click to the drawn list, the library's first opening included (as the first visit of a
// process), and the longest wait for the page's first frame.
void BM_ToneLibraryPageClickToListFirstOpen(benchmark::State& state) {
    const QString root = tone_bench::bigLibraryOf(static_cast<int>(state.range(0)));
    if (root.isEmpty()) {
        state.SkipWithError("the library could not be made");
        return;
    }
    ToneBenchFixture fixture(root);
    double firstFrameMax = 0.0;
    for (auto _ : state) {
        double firstFrame = 0.0;
        auto page = fixture.clickKeptPage(&firstFrame);
        state.PauseTiming();
        firstFrameMax = std::max(firstFrameMax, firstFrame);
        if (!toneBenchListed(*page, state)) return;
        page.reset();
        fixture.forgetKeptLibrary();
        state.ResumeTiming();
    }
    state.counters["first_frame_ms_max"] = firstFrameMax;
    state.counters["dense_gflops"] = tavrix::bench::denseFloatGflops();
    state.SetLabel(std::to_string(state.range(0)) + " items");
}
BENCHMARK(BM_ToneLibraryPageClickToListFirstOpen)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The first visit's first frame while the catalogue lists the same library behind the Live start,
// as it does in a fresh app (at most 100 ms every time).
void BM_ToneLibraryPageFirstFrameBehindWarmUp(benchmark::State& state) {
    const QString root = tone_bench::bigLibraryOf(static_cast<int>(state.range(0)));
    if (root.isEmpty()) {
        state.SkipWithError("the library could not be made");
        return;
    }
    ToneBenchFixture fixture(root);
    std::vector<double> frames;
    for (auto _ : state) {
        state.PauseTiming();
        ToneLibraryIrSource behind(root);
        behind.warmUp({});
        // Under way: the split of the file and its readers have started.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state.ResumeTiming();
        double firstFrame = 0.0;
        auto page = fixture.clickKeptPage(&firstFrame);
        state.PauseTiming();
        frames.push_back(firstFrame);
        if (!toneBenchListed(*page, state)) return;
        page.reset();
        behind.waitForIdle();
        fixture.forgetKeptLibrary();
        state.ResumeTiming();
    }
    std::sort(frames.begin(), frames.end());
    state.counters["first_frame_ms_median"] = frames[frames.size() / 2];
    state.counters["first_frame_ms_max"] = frames.back();
    state.counters["dense_gflops"] = tavrix::bench::denseFloatGflops();
    state.SetLabel(std::to_string(state.range(0)) + " items");
}
BENCHMARK(BM_ToneLibraryPageFirstFrameBehindWarmUp)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// From the click to the drawn list once the process keeps the library (every later visit).
void BM_ToneLibraryPageClickToListKept(benchmark::State& state) {
    const QString root = tone_bench::bigLibraryOf(static_cast<int>(state.range(0)));
    if (root.isEmpty()) {
        state.SkipWithError("the library could not be made");
        return;
    }
    ToneBenchFixture fixture(root);
    double firstFrame = 0.0;
    auto first = fixture.clickKeptPage(&firstFrame);
    if (!toneBenchListed(*first, state)) return;
    first.reset();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        auto page = fixture.clickKeptPage(&firstFrame);
        state.PauseTiming();
        if (!toneBenchListed(*page, state)) return;
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    fixture.forgetKeptLibrary();
    state.counters["dense_gflops"] = tavrix::bench::denseFloatGflops();
    state.SetLabel(std::to_string(state.range(0)) + " items");
}
BENCHMARK(BM_ToneLibraryPageClickToListKept)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The library's opening alone, as the page's first visit starts it.
void BM_ToneLibraryPageOpenAlone(benchmark::State& state) {
    const QString root = tone_bench::bigLibraryOf(static_cast<int>(state.range(0)));
    if (root.isEmpty()) {
        state.SkipWithError("the library could not be made");
        return;
    }
    ToneBenchFixture fixture(root);
    for (auto _ : state) {
        if (!fixture.openAhead()) {
            state.SkipWithError("the library did not open");
            return;
        }
        state.PauseTiming();
        const bool whole = fixture.opened->itemMap()->size() == static_cast<size_t>(state.range(0));
        fixture.opened.reset();
        std::unique_ptr<ToneLibraryScreen> none;
        fixture.closePage(none);
        if (!whole) {
            state.SkipWithError("the library did not open whole");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["dense_gflops"] = tavrix::bench::denseFloatGflops();
    state.SetLabel(std::to_string(state.range(0)) + " items");
}
BENCHMARK(BM_ToneLibraryPageOpenAlone)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ToneLibrarySearchKeystroke(benchmark::State& state) {
    ToneBenchFixture fixture;
    auto page = fixture.openPage();
    QLineEdit* search = page->view()->searchField();
    const QString texts[] = {QStringLiteral("a"), QStringLiteral("am"), QStringLiteral("amp 1"), QString()};
    std::size_t next = 0;
    for (auto _ : state) {
        search->setText(texts[next++ % 4]);
        QCoreApplication::processEvents();
    }
    fixture.closePage(page);
}
BENCHMARK(BM_ToneLibrarySearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_ToneLibrarySelectItem(benchmark::State& state) {
    ToneBenchFixture fixture;
    auto page = fixture.openPage();
    const auto items = page->controller()->allItems();
    std::size_t next = 0;
    for (auto _ : state) {
        page->controller()->select(items[(next++ * 7) % items.size()].id);
        QCoreApplication::processEvents();
    }
    fixture.closePage(page);
}
BENCHMARK(BM_ToneLibrarySelectItem)->Unit(benchmark::kMillisecond);

}  // namespace
