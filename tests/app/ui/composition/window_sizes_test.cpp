// The whole window at its smallest size and at 1440 x 900: it does not shrink below the smallest,
// and on every page and panel, with what a player keeps in it (models and impulse responses with
// long file names, the cabinet that plays among them, presets, song boards, songs, shows, a setlist,
// files to import), no text is cut, no drop-down's item is cut without "…", no control lies outside
// the window, no text or control reaches past what holds it (a column, a card) and no horizontal
// scroll bar shows. The pack dialogs, with a pack's long names, the same within themselves.
#include "composition/app_router_provider.h"
#include "composition/tavrix_app.h"

#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "design_system/shell/app_shell.h"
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
#include "page_kit/tavrix_pack_dialogs.h"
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
#include <QAccessible>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QTabWidget>
#include <QAbstractScrollArea>
#include <QDir>
#include <QImage>
#include <QLabel>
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

std::string windowSizesWho(const QWidget* w) {
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
    return std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + " \"" +
           (text.isEmpty() ? w->accessibleName() : text).toStdString() + "\"";
}

// A shown text or control that reaches past a side of a widget it lies in (its column, a scroll
// area's view, a card, a dialog): that widget cuts it, however whole it is in itself.
std::vector<std::string> windowSizesCutBySides(QWidget& root) {
    std::vector<std::string> out;
    for (QWidget* w : root.findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(w);
        if (!(label && !label->text().isEmpty()) && !windowSizesIsControl(w)) continue;
        if (!w->isVisibleTo(&root) || w->window() != root.window()) continue;
        const QRect at(w->mapTo(&root, QPoint(0, 0)), w->size());
        for (QWidget* up = w->parentWidget(); up; up = up == &root ? nullptr : up->parentWidget()) {
            const QRect room(up->mapTo(&root, QPoint(0, 0)), up->size());
            if (at.left() >= room.left() - 1 && at.right() <= room.right() + 1) continue;
            out.push_back(windowSizesWho(w) + " " + std::to_string(at.width()) + " wide at " + std::to_string(at.x()) +
                          " in " + windowSizesWho(up) + " " + std::to_string(room.width()) + " wide at " +
                          std::to_string(room.x()));
            break;
        }
    }
    return out;
}

// A drop-down whose shown item is drawn past its box, or cut with "…" while neither its tool tip
// nor what a screen reader hears of it has the item whole.
std::vector<std::string> windowSizesCutChoices(QWidget& root) {
    std::vector<std::string> out;
    for (QComboBox* combo : root.findChildren<QComboBox*>()) {
        if (!combo->isVisibleTo(&root) || combo->currentText().isEmpty()) continue;
        tavrix::testing::TextCutProbe probe(combo->size(), true);
        combo->render(&probe, QPoint(), QRegion(), QWidget::RenderFlags());
        const bool elided = std::any_of(probe.texts().begin(), probe.texts().end(),
                                        [](const QString& t) { return t.endsWith(QChar(0x2026)); });
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(combo);
        const bool whole = combo->toolTip() == combo->currentText() && read && read->text(QAccessible::Value) == combo->currentText();
        if (probe.cut() || (elided && !whole)) out.push_back(windowSizesWho(combo) + " \"" + combo->currentText().toStdString() + "\"");
    }
    return out;
}

// Everything a page or dialog must hold to: texts whole, controls inside the window and inside
// what holds them, no horizontal scroll bar.
void windowSizesExpectWhole(QWidget& root) {
    for (const auto& cut : tavrix::testing::clippedTexts(root)) ADD_FAILURE() << cut;
    for (const auto& outside : windowSizesControlsOutside(root)) ADD_FAILURE() << "outside the window: " << outside;
    for (const auto& cut : windowSizesCutBySides(root)) ADD_FAILURE() << "cut by its sides: " << cut;
    for (const auto& cut : windowSizesCutChoices(root)) ADD_FAILURE() << "drop-down cut: " << cut;
    for (QAbstractScrollArea* area : root.findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisibleTo(&root)) continue;
        EXPECT_FALSE(area->horizontalScrollBar()->isVisibleTo(&root))
            << area->metaObject()->className() << " " << area->objectName().toStdString();
    }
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
            windowSizesExpectWhole(*app);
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

// The pack dialogs over the window, with what a pack from another player brings: a title, preset
// and file names without a blank.
TEST_F(WindowSizesTest, ThePackDialogsShowLongNamesWithinThemselves) {
    const std::string name(kPlayersLongName);
    TavrixPackImportPlan plan;
    plan.content.manifest.title = "Timbre_do_Culto_de_Domingo_" + name;
    plan.content.manifest.displayName = "Ministerio_de_Louvor_da_Igreja_Batista_Central_de_Domingo";
    plan.content.manifest.description = "Timbre limpo para o culto, feito em " + name;
    plan.content.manifest.platform = TavrixPackPlatform::android;
    plan.content.manifest.version = "1.0";
    TavrixPackResource cabinet;
    cabinet.type = TavrixPackResourceType::ir;
    cabinet.displayName = playersCabinetName().toStdString();
    cabinet.included = true;
    cabinet.rights.credit = "Gravado_por_" + name;
    plan.content.manifest.resources = {cabinet};
    TavrixPackImportItem item{QString(kPlayersLongName), TavrixPresetValues(QString()), std::nullopt, {}, {}};
    item.level.rule = TavrixLevelRule::calibrated;
    item.warnings.push_back("Amp \"" + name + "\" não veio no pacote: vai tocar o amp de reserva do preset.");
    plan.items = {item};
    plan.toImport = {cabinet};
    plan.present = {cabinet};
    plan.missing = {cabinet};
    QDir().mkpath(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
    for (const QSize size : {QSize(kTavrixMinimumWidth, kTavrixMinimumHeight), QSize(1440, 900)}) {
        app->resize(size);
        app->show();
        settle();
        const auto shoot = [&](TavrixPackDialogFrame& dialog, const char* name) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
            dialog.show();
            settle();
            windowSizesExpectWhole(dialog);
            dialog.grab().save(QStringLiteral(TAVRIX_SCREENSHOT_DIR "/window_%1_%2x%3.png")
                                   .arg(QString::fromUtf8(name))
                                   .arg(size.width())
                                   .arg(size.height()));
            dialog.close();
        };
        TavrixImportPreview preview(plan, app.get());
        shoot(preview, "pack_import_preview");
        TavrixImportResult result(plan, app.get());
        shoot(result, "pack_import_result");
        TavrixExportDialog exporter(QString(kPlayersLongName),
                                    {TavrixPackLibraryFile{std::string(64, 'b'), TavrixPackResourceType::ir, cabinet.displayName, ""}},
                                    app.get());
        shoot(exporter, "pack_export");
        TavrixImportedPacksDialog packs(
            [&] { return std::vector<TavrixPackImportRecord>{{"a", plan.content.manifest.title, ToneDateTime::now(), {"1"}, {}}}; },
            [](const TavrixPackImportRecord&) { return false; }, app.get());
        shoot(packs, "pack_imported_list");
    }
}

}  // namespace
}  // namespace tavrix
