/*
 * Runs a live setup screen against an engine that records its calls, with preferences, vault and
 * support files under one temporary folder. SetUp wires the services so that a sheet's arguments
 * and its done callback land in fields, and a test answers the sheet by calling that callback. The
 * usual path is open(), an action on the page, settle() so that background answers arrive, then
 * sent() for the engine calls made since. TearDown takes the page down and drains its work before
 * the engine is disposed.
 */
#pragma once

// The rig setup editor over the recording engine, with its picker sheets, the tone library's
// lists and the calibration wait answered by the test.
#include "composition/app_router_provider.h"
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_loads.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/rig_setup/presentation/live_setup_chain.h"
#include "features/rig_setup/presentation/live_setup_rows.h"
#include "features/rig_setup/presentation/live_setup_screen.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSlider>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::testing {

class LiveSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        provideTavrixAppRouter(container);
        // The lambda reads the member when the provider is built, so it can be registered before
        // vault exists, but nothing may read the provider until vault is assigned below. The
        // preference store override further down copies its pointer at once and so has to follow
        // the store's creation.
        container.overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
        recorder.reset();
        TavrixPresetValues::resetSharedState();
        cabinetLoads = std::make_shared<TavrixCabinetIrLoads>();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        vault = std::make_shared<TavrixPresetVault>(dir.path() + QStringLiteral("/vault"));
        container.overrideWith(preferenceStoreProvider, [store = store](ProviderRef&) { return store; });
        bridge = std::shared_ptr<TavrixEngineBridge>(TavrixEngineBridge::create(library));
        // Opening a sheet returns at once and leaves done in a field, so the screen waits until
        // the test calls it with a pick or with nullopt. A second opening overwrites the first
        // one's arguments and callback.
        services.cabinetIrPicker = [this](QWidget*, const QString& id, const std::vector<LibraryIrEntry>& irs,
                                          std::function<void(std::optional<QString>)> done) {
            ++sheetsShown;
            sheetCurrentIr = id;
            sheetIrs = irs;
            irAnswer = std::move(done);
        };
        services.namModelPicker = [this](QWidget*, TavrixNamModelId, const std::optional<QString>&,
                                         const std::vector<LibraryNamEntry>& nams,
                                         std::function<void(std::optional<NamModelPick>)> done) {
            ++sheetsShown;
            sheetNams = nams;
            namAnswer = std::move(done);
        };
        services.driveModelPicker = [this](QWidget*, TavrixDriveModelId,
                                           std::function<void(std::optional<TavrixDriveModelId>)> done) {
            ++sheetsShown;
            driveAnswer = std::move(done);
        };
        services.userPresetPicker = [this](QWidget*, const std::vector<TavrixUserPreset>& list,
                                           std::function<void(std::optional<UserPresetPickerResult>)> done) {
            ++sheetsShown;
            sheetPresets = list;
            presetAnswer = std::move(done);
        };
        // Answers inside the call, before the caller gets control back, with what libraryIrs holds
        // at that moment; a test fills the list before the screen asks.
        services.usableIrs = [this](ToneLibraryIrSource::IrsDelivered done, ToneLibraryIrSource::Failed) {
            done(libraryIrs);
        };
        services.usableNams = [this](ToneLibraryIrSource::NamsDelivered done, ToneLibraryIrSource::Failed) {
            done(libraryNams);
        };
        services.preferences = store;
        // No time passes: the requested delay goes to waitedMs and the next step is held until the
        // test runs it.
        services.calibrationDelay = [this](int ms, std::function<void()> then) {
            waitedMs = ms;
            pendingCalibration = std::move(then);
        };
        recorder.reset();
        seen = 0;
    }

    void TearDown() override {
        // The page goes first, since it works with the bridge and the container; what it started
        // is then waited for, and its posted answers run, before dispose() ends the engine.
        page.reset();
        cabinetLoads->waitForIdle();
        spinEventLoop();
        EXPECT_TRUE(vault->waitForIdle());
        recorder.setBypassesCabinet(false);
        recorder.reset();
        if (bridge) bridge->dispose();
        store->flush();
        TavrixPresetValues::resetSharedState();
    }

    TavrixCabinetIrManager manager() const {
        return TavrixCabinetIrManager({store, [d = dir.path()] { return d + QStringLiteral("/support"); }, {}, cabinetLoads});
    }

    LiveSetupScreen& open(std::optional<QString> songLabel = std::nullopt, LiveSetupScreen::SaveToSong save = {},
                          std::optional<TavrixMorphSettings> morph = std::nullopt) {
        page = std::make_unique<LiveSetupScreen>(container, bridge, manager(), QStringLiteral("Clean Strat"),
                                                 QColor(0x2E, 0xD6, 0xC9), values, std::move(songLabel), std::move(save),
                                                 std::move(morph), services);
        page->resize(1200, 900);
        settle();
        clearSent();
        return *page;
    }

    // Delivers the cabinet manager's answers and the posted events.
    void settle() {
        // The loads are waited for before the loop spins, because their answers come back as
        // posted events; the other way round the last answers would stay queued.
        cabinetLoads->waitForIdle();
        spinEventLoop();
    }

    // Forgets what was sent so far (the engine's set-up answers stay).
    void clearSent() { seen = recorder.calls().size(); }
    // What reached the engine since clearSent, without the handle and without the cabinet-rule
    // questions: "enqueue 1 7 0 350 ok" reads "enqueue 7 0 350".
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        const auto calls = recorder.calls();
        // A recorder reset after clearSent leaves the log shorter than seen: with seen at 12 and 3
        // calls logged, i starts at 3 and the result is empty.
        for (size_t i = std::min(seen, calls.size()); i < calls.size(); ++i) {
            std::string call = calls[i];
            const auto first = call.find(' ');
            if (first != std::string::npos) {
                const auto second = call.find(' ', first + 1);
                // Cuts from the first space up to the second, so the name and the remaining
                // arguments keep one space between them. A call with one argument loses it: "name
                // 1" becomes "name".
                call.erase(first, second == std::string::npos ? std::string::npos : second - first);
            }
            // An ending other than " ok" stays in the text, so a call that was answered
            // differently does not compare equal to a successful one. The cabinet question below
            // is matched by its bare name, which works once both cuts are made.
            if (call.size() > 3 && call.compare(call.size() - 3, 3, " ok") == 0) call.resize(call.size() - 3);
            if (call == "bypasses_cabinet") continue;
            out.push_back(call);
        }
        return out;
    }
    std::vector<std::string> sentStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : sent()) {
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        }
        return out;
    }

    // Moves a row's slider as the player does (the slider emits once per new position).
    static void move(LiveSetupSliderRow* row, int position) { row->slider()->setValue(position); }

    // Declared first and so destroyed last: the store and the vault are released before the folder
    // is deleted.
    QTemporaryDir dir;
    std::shared_ptr<TavrixPresetVault> vault;
    std::shared_ptr<PreferenceStore> store;
    RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    // Opens the same path as recorder, so calls the bridge makes through it appear in the
    // recorder's log.
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::shared_ptr<TavrixEngineBridge> bridge;
    TavrixPresetValues values{QStringLiteral("clean")};
    LiveSetupServices services;
    // The router pushes the effect match page, as in the app.
    ProviderContainer container;
    // The app's cabinet loads, which the pages' managers share; a new one is an app whose engine
    // loaded no cabinet yet.
    std::shared_ptr<TavrixCabinetIrLoads> cabinetLoads;
    std::unique_ptr<LiveSetupScreen> page;

    std::vector<LibraryIrEntry> libraryIrs;
    std::vector<LibraryNamEntry> libraryNams;
    int sheetsShown = 0;
    QString sheetCurrentIr;
    std::vector<LibraryIrEntry> sheetIrs;
    std::vector<LibraryNamEntry> sheetNams;
    std::vector<TavrixUserPreset> sheetPresets;
    std::function<void(std::optional<QString>)> irAnswer;
    std::function<void(std::optional<NamModelPick>)> namAnswer;
    std::function<void(std::optional<TavrixDriveModelId>)> driveAnswer;
    std::function<void(std::optional<UserPresetPickerResult>)> presetAnswer;
    int waitedMs = 0;
    std::function<void()> pendingCalibration;
    size_t seen = 0;
};

}  // namespace tavrix::testing
