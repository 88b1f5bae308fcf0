// The whole window at its smallest size and at 1440 x 900: it does not shrink below the smallest,
// and on every page, with what a player keeps in it (models and impulse responses with long file
// names, presets, song boards, songs, shows and a setlist), no text is cut, no control lies outside
// the window and no horizontal scroll bar shows.
#include "composition/app_router_provider.h"
#include "composition/tavrix_app.h"

#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "core/shell/app_shell.h"
#include "core/state/provider_container.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "core/shell/tavrix_page_stack.h"
#include "features/cabinets/infrastructure/tavrix_cabinet_ir_manager.h"
#include "features/cabinets/infrastructure/tone_engine_ab.h"
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/songs/application/active_show_id_notifier.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "features/tone_library/application/tone_clone_save.h"
#include "features/tone_library/infrastructure/tone_library_ir_source.h"
#include "features/tone_library/presentation/tone_library_screen.h"
#include "logic/songs/song_library_test_support.h"
#include "support/app_theme.h"
#include "support/clipped_text.h"
#include "support/event_loop.h"
#include "support/recording_engine_control.h"
#include "support/tone_extension_collaborators.h"
#include "ui/composition/players_app_fixture.h"
#include "ui/tone_library/tone_page_fixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QTabWidget>
#include <QAbstractScrollArea>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

namespace tavrix {
namespace {

using testing::spinEventLoop;

class WindowSizesTest : public PlayersAppFixture {};

// Controls the player reaches: buttons, fields, lists, sliders.
bool windowSizesIsControl(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w);
}

// A shown control that lies, even partly, outside the window (left or right of it anywhere; below
// or above it only when no scroll area holds it, as one scrolled out of sight does).
std::vector<std::string> windowSizesControlsOutside(QWidget& window) {
    std::vector<std::string> out;
    const QRect room(window.mapToGlobal(QPoint(0, 0)), window.size());
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!windowSizesIsControl(w) || !w->isVisibleTo(&window) || !w->window()->isVisible()) continue;
        bool scrolled = false;
        for (QWidget* up = w->parentWidget(); up && !scrolled; up = up->parentWidget()) {
            scrolled = qobject_cast<QAbstractScrollArea*>(up) != nullptr && !qobject_cast<QAbstractScrollArea*>(w);
        }
        const QRect at(w->mapToGlobal(QPoint(0, 0)), w->size());
        const bool sideways = at.left() < room.left() || at.right() > room.right();
        const bool vertically = !scrolled && (at.top() < room.top() || at.bottom() > room.bottom());
        if (sideways || vertically) {
            out.push_back(std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + " \"" +
                          w->accessibleName().toStdString() + "\" at " + std::to_string(at.x() - room.x()) + "," +
                          std::to_string(at.y() - room.y()) + " " + std::to_string(at.width()) + "x" +
                          std::to_string(at.height()));
        }
    }
    return out;
}

TEST_F(WindowSizesTest, TheWindowKeepsItsSmallestSize) {
    EXPECT_EQ(app->minimumSize(), QSize(kTavrixMinimumWidth, kTavrixMinimumHeight));
    app->show();
    app->resize(900, 600);
    spinEventLoop();
    EXPECT_GE(app->width(), kTavrixMinimumWidth);
    EXPECT_GE(app->height(), kTavrixMinimumHeight);
}

TEST_F(WindowSizesTest, EveryPageShowsItsTextsWholeWithoutAHorizontalScrollBar) {
    QDir().mkpath(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
    fillSongs();
    for (const QSize size : {QSize(kTavrixMinimumWidth, kTavrixMinimumHeight), QSize(1440, 900)}) {
        app->resize(size);
        app->show();
        for (const Page& page : playersPages()) {
            SCOPED_TRACE(std::string(page.name) + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
            openPlayersPage(page);
            if (HasFatalFailure()) return;
            QWidget* shown = app->shell().topPage();
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(app->size(), size);
            for (const auto& cut : tavrix::testing::clippedTexts(*app)) ADD_FAILURE() << cut;
            for (const auto& outside : windowSizesControlsOutside(*app)) ADD_FAILURE() << "outside the window: " << outside;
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
