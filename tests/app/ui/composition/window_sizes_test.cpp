// The whole window at its smallest size and at 1440 x 900: it does not shrink below the smallest,
// and on every page no text is cut and no horizontal scroll bar shows.
#include "composition/tavrix_app.h"

#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "core/router/pushed_pages.h"
#include "core/shell/app_shell.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/tone_library/application/tone_clone_save.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace tavrix {
namespace {

using testing::spinEventLoop;

class WindowSizesTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        store = std::make_shared<PreferenceStore>(dir.path() + QStringLiteral("/prefs.json"));
        store->load();
        PreferenceStore::setShared(store);
        // The rig setup and morph pages read the user's presets: these come from the test's folder.
        TavrixPresetVault::setDirectory([this] { return dir.path() + QStringLiteral("/vault"); });
        container = std::make_unique<ProviderContainer>();
        container->overrideWith(tavrixEngineBridgeProvider,
                                [this](ProviderRef& ref) { return createTavrixEngineBridgeValue(ref, library); });
        ToneLibraryIrSource::setRootResolver([root = dir.filePath(QStringLiteral("library"))]() -> std::optional<QString> {
            return root;
        });
        app = std::make_unique<TavrixApp>(*container);
        ToneLibraryIrSource::waitForIdle();
        spinEventLoop();
    }
    void TearDown() override {
        ToneLibraryIrSource::waitForIdle();
        TavrixCabinetIrManager::waitForIdle();
        app.reset();
        spinEventLoop();
        container.reset();
        ToneLibraryIrSource::setRootResolver({});
        EXPECT_TRUE(TavrixPresetVault::waitForIdle());
        TavrixPresetVault::setDirectory({});
        store->flush();
        PreferenceStore::setShared(nullptr);
    }
    // Lets the page's deferred loads and layouts run out.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            ToneLibraryIrSource::waitForIdle();
            spinEventLoop();
        }
    }

    const testing::ScopedAppTheme theme;
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> store;
    testing::RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<TavrixApp> app;
};

TEST_F(WindowSizesTest, TheWindowKeepsItsSmallestSize) {
    EXPECT_EQ(app->minimumSize(), QSize(kTavrixMinimumWidth, kTavrixMinimumHeight));
    app->show();
    app->resize(900, 600);
    spinEventLoop();
    EXPECT_GE(app->width(), kTavrixMinimumWidth);
    EXPECT_GE(app->height(), kTavrixMinimumHeight);
}

TEST_F(WindowSizesTest, EveryPageShowsItsTextsWholeWithoutAHorizontalScrollBar) {
    // A page as a player reaches it: a routed page, then each step over the page on top, a page
    // pushed by its path or a button pressed by its object name.
    struct Step {
        const char* push;
        const char* tap;
    };
    struct Page {
        const char* name;
        const char* route;
        std::vector<Step> steps;
    };
    const Page pages[] = {
        {"live", "/live", {}},
        {"studio", "/studio", {}},
        {"profile", "/profile", {}},
        {"settings", "/settings", {}},
        {"credits", "/credits", {}},
        {"stage_desk", "/settings", {{"/stage-desk", nullptr}}},
        {"tone_library", "/settings", {{"/tone-library", nullptr}}},
        {"tone_match", "/settings", {{"/tone-library", nullptr}, {"/tone-match", nullptr}}},
        {"rig_setup", "/live", {{nullptr, "liveEditButton"}}},
        {"effect_match", "/live", {{nullptr, "liveEditButton"}, {nullptr, "setupEffectMatch"}}},
        {"tuner", "/live", {{nullptr, "liveTunerButton"}}},
        {"songs", "/live", {{nullptr, "liveMusicLibraryButton"}}},
        {"morph", "/live", {{nullptr, "liveMorphButton"}}},
    };
    // The tone match page saves its clone through the page that opened it; none is saved here.
    const ToneMatchSaveClone noSave = [](const QString&, std::function<void(ToneMatchSaveAnswer)> done) {
        done({std::nullopt, QStringLiteral("Não salvo.")});
    };
    QDir().mkpath(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
    for (const QSize size : {QSize(kTavrixMinimumWidth, kTavrixMinimumHeight), QSize(1440, 900)}) {
        app->resize(size);
        app->show();
        for (const Page& page : pages) {
            SCOPED_TRACE(std::string(page.name) + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
            app->router().go(QString::fromUtf8(page.route));
            settle();
            for (const Step& step : page.steps) {
                QWidget* top = app->shell().topPage();
                ASSERT_NE(top, nullptr);
                if (step.push) {
                    PushedPages::push(top, QString::fromUtf8(step.push), *container, std::any(noSave));
                } else {
                    auto* button = top->findChild<QAbstractButton*>(QString::fromUtf8(step.tap));
                    ASSERT_NE(button, nullptr) << step.tap;
                    ASSERT_TRUE(button->isVisibleTo(app.get())) << step.tap;
                    button->click();
                }
                settle();
            }
            ASSERT_EQ(app->shell().pushedCount(), static_cast<int>(page.steps.size()));
            QWidget* shown = app->shell().topPage();
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(app->size(), size);
            for (const auto& cut : tavrix::testing::clippedTexts(*app)) ADD_FAILURE() << cut;
            for (QAbstractScrollArea* area : app->findChildren<QAbstractScrollArea*>()) {
                if (!area->isVisibleTo(app.get())) continue;
                EXPECT_FALSE(area->horizontalScrollBar()->isVisibleTo(app.get()))
                    << area->metaObject()->className() << " " << area->objectName().toStdString();
            }
            // The Live cards draw their texts themselves: each drawn within its card.
            for (LivePresetCard* card : app->findChildren<LivePresetCard*>()) {
                if (!card->isVisibleTo(app.get())) continue;
                tavrix::testing::TextCutProbe probe(card->size());
                QPainter painter(&probe);
                painter.setClipRect(card->rect());
                LivePresetCard::paintCard(painter, QRectF(card->rect()), card->style(), 1.0, true, card->font());
                painter.end();
                EXPECT_FALSE(probe.cut()) << card->name().toStdString() << " in " << card->width() << "x" << card->height();
            }
            app->grab().save(QStringLiteral(TAVRIX_SCREENSHOT_DIR "/window_%1_%2x%3.png")
                                 .arg(QString::fromUtf8(page.name))
                                 .arg(size.width())
                                 .arg(size.height()));
            while (app->shell().pop()) settle();
        }
    }
}

}  // namespace
}  // namespace tavrix
