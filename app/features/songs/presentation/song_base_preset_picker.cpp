/*
 * Shows a sheet of factory and user presets and hands the caller the chosen one. Both public
 * functions end in basePresetPickerSheet, which pairs each row with a function that builds its
 * choice. A click stores that choice in a shared slot and closes the sheet; the sheet's closing
 * callback then passes the slot to `done`. A sheet closed without a click therefore delivers an
 * empty optional.
 */
#include "features/songs/presentation/song_base_preset_picker.h"

#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_sheet.h"
#include "design_system/tavrix_theme.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/songs/presentation/song_page_parts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

namespace tavrix {

namespace {

QPushButton* pickerRow(QWidget* parent, const QString& label) {
    const auto& palette = TavrixTheme::dark().palette();
    auto* row = new QPushButton(songButtonText(label), parent);
    row->setObjectName(QStringLiteral("basePresetRow"));
    // The accessible name keeps the plain label, whatever songButtonText does to the visible text.
    row->setAccessibleName(label);
    auto* inside = new QHBoxLayout(row);
    inside->setContentsMargins(0, 0, 12, 0);
    // The stretch pushes the chevron to the right edge. The 20-pixel icon and 12-pixel margin take
    // 32 pixels, so the style's 40-pixel right padding leaves 8 between text and icon.
    inside->addStretch(1);
    auto* chevron = new QLabel(row);
    chevron->setPixmap(tavrixIconPixmap(TavrixIcon::chevronRight, palette.secondaryText, 20));
    inside->addWidget(chevron);
    row->setMinimumHeight(48);
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px 40px 8px 12px; background: %1; border: none;"
                                      " border-radius: 8px; color: %2; }"
                                      " QPushButton:hover { background: rgba(255, 255, 255, 0.08); }")
                           .arg(palette.surface.name(), palette.mainText.name()));
    return row;
}

}  // namespace

// The order must match tavrixFactoryPresets(), because a row finds its card by the label's
// position. The static vector keeps the returned reference valid.
const std::vector<QString>& songFactoryPickerLabels() {
    static const std::vector<QString> labels = {
        QStringLiteral("TAVRIX CLEAN PRO"),      QStringLiteral("TAVRIX ROCK STAGE"),
        QStringLiteral("TAVRIX DRIVE PRO"),      QStringLiteral("TAVRIX HIGH GAIN"),
        QStringLiteral("TAVRIX CRUNCH VINTAGE"), QStringLiteral("TAVRIX WorShip"),
        QStringLiteral("TAVRIX S-CLASS SOLO"),   QStringLiteral("TAVRIX AMERICAN CLEAN")};
    return labels;
}

// A cabinet id set on the entry wins over the one inside its values; without one, the values keep
// their own. Working on a copy leaves the entry unchanged.
TavrixPresetValues songMyPresetValues(const TavrixUserPreset& entry) {
    TavrixPresetValues values = entry.values.copy();
    if (entry.cabinetIrId) values.cabinetIrId = entry.cabinetIrId;
    return values;
}

namespace {

// `loading`: MY PRESETS is still being put back by the preset vault; its section says so rather
// than offer part of the list.
QDialog* basePresetPickerSheet(QWidget* context, std::function<void(std::optional<BasePresetChoice>)> done,
                               std::vector<TavrixUserPreset> myPresets, bool loading) {
    // Without a parent there is no sheet and `done` is not called, so the caller has to check for
    // null.
    if (!context) return nullptr;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("basePresetPicker"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 8, 20, 20);
    layout->setSpacing(6);
    layout->addWidget(tavrixSheetLabel(content, QStringLiteral("ESCOLHER PRESET BASE"), TavrixTextRole::headlineMedium));
    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("FACTORY PRESETS")));
    // Shared because the row handlers and the closing callback outlive this function. It stays
    // empty until a row is clicked.
    auto answer = std::make_shared<std::optional<BasePresetChoice>>();
    // Each choice is built at the click, not when the sheet opens.
    std::vector<std::pair<QPushButton*, std::function<BasePresetChoice()>>> rows;
    const auto& labels = songFactoryPickerLabels();
    for (size_t i = 0; i < labels.size(); ++i) {
        auto* row = pickerRow(content, labels[i]);
        layout->addWidget(row);
        rows.emplace_back(row, [i, label = labels[i]] {
            // The card as it is now: after a song board was applied, that song's values.
            const TavrixPresetValues& card = *tavrixFactoryPresets().at(i);
            return BasePresetChoice{TavrixSongPresetBaseSource::factory, card.id(), label, card.copy()};
        });
    }
    layout->addSpacing(16);
    layout->addWidget(tavrixSectionHeader(content, QStringLiteral("MY PRESETS")));
    // Checked before the empty list, so that a restore under way is not reported as having no
    // presets.
    if (loading) {
        auto* wait = tavrixSheetLabel(content, QString::fromUtf8(TavrixUserPresetsLoading().what()), TavrixTextRole::bodyMedium);
        wait->setObjectName(QStringLiteral("basePresetLoading"));
        layout->addWidget(wait);
    } else if (myPresets.empty()) {
        auto* none = tavrixSheetLabel(content, QStringLiteral("Nenhum My Preset salvo ainda."), TavrixTextRole::bodyMedium);
        none->setObjectName(QStringLiteral("basePresetNone"));
        layout->addWidget(none);
    }
    for (const TavrixUserPreset& entry : myPresets) {
        auto* row = pickerRow(content, entry.name);
        layout->addWidget(row);
        // Captures the entry by value, since `myPresets` is gone by the time a row is clicked.
        rows.emplace_back(row, [entry] {
            return BasePresetChoice{TavrixSongPresetBaseSource::myPreset, entry.id, entry.name, songMyPresetValues(entry)};
        });
    }
    layout->addStretch(1);
    // Becomes null if the calling widget is destroyed while the sheet is open, in which case
    // `done` is skipped.
    QPointer<QWidget> caller(context);
    QDialog* sheet = openTavrixDraggableSheet(context, content, TavrixSheetHeights{0.4, 0.75, 0.92},
                                              [caller, answer, done = std::move(done)] {
                                                  if (caller && done) done(std::move(*answer));
                                              });
    sheet->setAccessibleName(QStringLiteral("ESCOLHER PRESET BASE"));
    for (auto& [row, make] : rows) {
        // `make = make` copies the function out of `rows`, which ends with this call; a plain
        // capture of a structured binding is not allowed before C++20. With the sheet as context,
        // the connection ends when the sheet is destroyed.
        QObject::connect(row, &QPushButton::clicked, sheet, [sheet, answer, make = make] {
            *answer = make();
            // Comes after the answer is stored, because closing is what delivers it.
            sheet->close();
        });
    }
    return sheet;
}

}  // namespace

// For callers that already hold the list; this form never shows the loading line.
QDialog* showBasePresetPicker(QWidget* context, std::function<void(std::optional<BasePresetChoice>)> done,
                              std::vector<TavrixUserPreset> myPresets) {
    return basePresetPickerSheet(context, std::move(done), std::move(myPresets), false);
}

QDialog* showBasePresetPicker(QWidget* context, std::shared_ptr<PreferenceStore> preferences,
                              std::function<void(std::optional<BasePresetChoice>)> done) {
    std::vector<TavrixUserPreset> mine;
    bool loading = false;
    try {
        mine = TavrixUserPresetStore(std::move(preferences)).loadAll();
    } catch (const TavrixUserPresetsLoading&) {
        // Handled apart from other errors so the sheet shows the waiting line, not the empty-list
        // one. `mine` stays empty, so only factory rows are offered.
        loading = true;
    } catch (const std::exception&) {
        // A MY PRESETS section that is not a list offers none; the factory rows still work.
    }
    return basePresetPickerSheet(context, std::move(done), std::move(mine), loading);
}

}  // namespace tavrix
