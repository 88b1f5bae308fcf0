/*
 * Sets up the tone library page for tests, with files on disk and replaced services around it.
 * SetUp overrides the container's providers; a test then builds items with pageItem, changes them,
 * stores them with writeLibrary and calls openPage, which waits until the library has opened or
 * failed. The page gets its outside actions from seams(), whose callbacks read the fixture's
 * fields when called, so a test can change `root`, the picked files or the failure flag up to that
 * moment. TearDown drops the page first, then waits for background work before the container goes.
 */
#pragma once

// The tone library page over a real library in a temporary folder, written item by item, with
// analysis by extension, the recording engine behind the bridge and a recording reveal.

#include "composition/app_router_provider.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_theme.h"
#include "engine/tavrix_engine_bridge.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/cabinets/infrastructure/tone_engine_ab.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/infrastructure/tone_library_store.h"
#include "features/tone_library/presentation/tone_library_screen.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"
#include "support/tone_extension_collaborators.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavrix::tone_page_test {

// SHA-256 as 64 lower-case hex digits, used as the item's id.
inline std::string pageSha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// An intact item of that kind whose stored copy holds `content`; a model verified in the engine,
// an impulse response with its engine copy. Tests change what they need before writing.
inline ToneLibraryItem pageItem(ToneFileKind kind, const std::string& name, const std::string& content = {}) {
    // Without content the bytes come from the name, so different names give different ids: "Plexi
    // 1968 Crunch" becomes 23 bytes. Two items given the same content share one id.
    const QByteArray bytes = QByteArray::fromStdString(content.empty() ? name + "-bytes" : content);
    ToneLibraryItem item;
    item.id = pageSha(bytes);
    item.kind = kind;
    item.displayName = name;
    item.originalFileName = name;
    item.sourcePath = "/nao/existe/" + name + (kind == ToneFileKind::nam ? ".nam" : ".wav");
    // Any kind other than nam gets ".wav", the unknown kind included.
    item.storedFileName = item.id + (kind == ToneFileKind::nam ? ".nam" : ".wav");
    item.sizeBytes = bytes.size();
    // A fixed instant, so dates on the page do not depend on when the test runs.
    item.importedAt = ToneDateTime::fromMicros(1'700'000'000'000'000);
    item.updatedAt = item.importedAt;
    item.analyzerVersion = "tone-analyzer-1";
    item.analysis.kind = kind;
    item.analysis.sha256 = item.id;
    item.analysis.engineProfileId = std::string(kTavrixEngineProfile.id);
    // An item of the unknown kind passes both branches by: it has neither `nam` nor `ir`, and no
    // conversion.
    if (kind == ToneFileKind::nam) {
        item.analysis.verification = ToneVerificationLevel::engine;
        NamTechnicalInfo nam;
        nam.architecture = "WaveNet";
        nam.sampleRate = 48000;
        nam.configSummary = "WaveNet padrão";
        nam.weightCount = 13802;
        item.analysis.nam = nam;
    } else if (kind == ToneFileKind::impulseResponse) {
        item.analysis.verification = ToneVerificationLevel::structure;
        IrTechnicalInfo ir;
        ir.formatLabel = "PCM 24 bits";
        ir.channels = 1;
        ir.sampleRate = 48000;
        ir.frames = 2048;
        ir.peakDbfs = -3.2;
        item.analysis.ir = ir;
        ToneIrConversion conversion;
        conversion.fileName = item.id + ".wav";
        conversion.sha256 = std::string(64, '0');
        // Decides the size of the engine copy that writeLibrary makes: 44 + 4 * 10 = 84 bytes, the
        // same as the result of the fixture's convertIr.
        conversion.frames = 10;
        conversion.converterVersion = "ir-converter-1";
        conversion.steps = {"Nível igualado aos gabinetes da TAVRIX (+1,5 dB)."};
        item.conversion = conversion;
    }
    return item;
}

// The page with its library root, preference store, engine and recorded reveals.
class TonePageFixture : public ::testing::Test {
protected:
    // The overrides are registered before a test reads any provider. `store` is loaded first
    // because its lambda captures the pointer by value, while the lambdas that capture `this` see
    // later changes of the fixture.
    void SetUp() override {
        recorder.reset();
        root = dir.path() + QStringLiteral("/tavrix_library");
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        container = std::make_unique<ProviderContainer>();
        // Over `root` as it is when asked: a test may move it before the library is first read.
        container->overrideWith(toneLibraryIrSourceProvider, [this](ProviderRef&) {
            return std::make_shared<ToneLibraryIrSource>(
                ToneLibraryIrSource::RootResolver([this]() -> std::optional<QString> { return root; }));
        });
        container->overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        provideTavrixAppRouter(*container);
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        // A static value that outlives the container, so it is cleared here and in TearDown to
        // keep one test's preset out of the next.
        TavrixPresetValues::lastApplied.reset();
    }
    // The order matters: the page uses the container, so it goes first; pending cabinet and
    // library work finishes while its providers still exist; the event loop then delivers queued
    // results before the container is destroyed. The store is flushed while its temporary folder
    // is still there.
    void TearDown() override {
        page.reset();
        TavrixCabinetIrManager::waitForIdle(*container);
        container->read(toneLibraryIrSourceProvider)->waitForIdle();
        testing::spinEventLoop();
        container.reset();
        TavrixPresetValues::lastApplied.reset();
        store->flush();
    }

    // The stored copies (and engine copies) of the items, and their index.
    void writeLibrary(const std::vector<ToneLibraryItem>& items, const std::map<std::string, QByteArray>& contents = {}) {
        // Uses `root` as it is now, so a test that moves the library must do so before this call.
        // The assertions here end only this method, not the calling test.
        ToneLibraryStore files(root);
        ASSERT_TRUE(QDir().mkpath(files.originals()));
        ASSERT_TRUE(QDir().mkpath(files.converted()));
        for (const auto& item : items) {
            const auto given = contents.find(item.id);
            // Contents are looked up by item id. Without an entry the file gets `sizeBytes` times
            // 'x', so its size agrees with the index but its hash does not match the id; a test
            // that depends on the hash passes the real bytes.
            QByteArray bytes = given != contents.end() ? given->second : QByteArray(static_cast<int>(item.sizeBytes), 'x');
            QFile stored(files.storedFile(QString::fromStdString(item.storedFileName)));
            ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
            stored.write(bytes);
            stored.close();
            if (item.conversion) {
                QFile converted(files.convertedFile(QString::fromStdString(item.conversion->fileName)));
                ASSERT_TRUE(converted.open(QIODevice::WriteOnly));
                // Only the length is realistic: 44 bytes for a header and four for each frame, all
                // zero.
                converted.write(QByteArray(static_cast<int>(44 + 4 * item.conversion->frames), '\0'));
            }
        }
        // Written last, once the copies it names are on disk.
        files.saveIndex(items);
    }

    ToneLibraryCollaborators collaborators() {
        ToneLibraryCollaborators c = toneExtensionCollaborators();
        // A copy of the shared pointer: the analyzer sees entries a test adds later and does not
        // depend on the fixture's lifetime.
        auto table = analyses;
        c.analyze = [table](const QString& path) {
            const auto it = table->find(QFileInfo(path).fileName().toStdString());
            // Runs even when the table has an answer, because the file's hash is taken from this
            // result and put into the prepared analysis.
            ToneAnalysis a = toneExtensionAnalyze(path);
            if (it != table->end()) {
                auto sha = a.sha256;
                a = it->second;
                a.sha256 = sha;
                a.engineProfileId = std::string(kTavrixEngineProfile.id);
            }
            return a;
        };
        // The flag is read at each conversion, so a test can switch failure on and off while the
        // page is open.
        c.convertIr = [fails = convertFails](const QByteArray&) {
            if (*fails) return IrConversionResult::failed("O WAV não pôde ser lido.");
            IrConversionResult r;
            r.wavBytes = QByteArray(44 + 40, '\0');
            r.frames = 10;
            return r;
        };
        return c;
    }

    // The callbacks capture the fixture, so the page must not outlive it. The pickers answer at
    // once from the fields, without a dialog.
    ToneLibraryScreenSeams seams() {
        ToneLibraryScreenSeams s;
        s.openLibrary = [this](ToneReply<std::shared_ptr<ToneLibrary>> done) {
            ToneLibrary::open(root, collaborators(), std::move(done));
        };
        s.reveal = [this](const QString& path) { revealed << path; };
        s.probeAvailable = true;
        s.pickers.files = [this](QWidget*) { return pickedFiles; };
        s.pickers.folder = [this](QWidget*) { return pickedFolder; };
        s.openCloning = [this](QWidget*) { ++clonePages; };
        return s;
    }

    // The page at that size, once its library is open (or failed to open).
    void openPage(QSize size = {1440, 900}) {
        // A second call builds the new page before the assignment destroys the old one.
        page = std::make_unique<ToneLibraryScreen>(*container, toneLibraryRig, seams());
        page->resize(size);
        page->show();
        waitUntil([&] { return !page->controller()->opening(); });
        testing::spinEventLoop();
    }

    // Runs the event loop until `ready` (at most half a minute).
    static void waitUntil(const std::function<bool()>& ready) {
        // 3000 rounds of 10 ms make the half minute. Each round runs a real event loop, so queued
        // replies and timers arrive; when `ready` already holds, no loop runs.
        for (int i = 0; i < 3000 && !ready(); ++i) {
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // Reports a timeout without stopping the test, so callers still check the state they need.
        EXPECT_TRUE(ready()) << "not reached";
    }

    // Valid only after openPage; before it `page` is null.
    ToneLibraryController& controller() { return *page->controller(); }

    QTemporaryDir dir;
    QString root;
    std::shared_ptr<PreferenceStore> store;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    // Declared before the container, so it is destroyed after it: the engine bridge made in the
    // container works on this library.
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::unique_ptr<ProviderContainer> container;
    // Prepared analyses by file name with extension, not by path or id.
    std::shared_ptr<std::map<std::string, ToneAnalysis>> analyses = std::make_shared<std::map<std::string, ToneAnalysis>>();
    std::shared_ptr<bool> convertFails = std::make_shared<bool>(false);
    QStringList revealed;
    QStringList pickedFiles;
    QString pickedFolder;
    int clonePages = 0;
    std::unique_ptr<ToneLibraryScreen> page;
};

}  // namespace tavrix::tone_page_test
