/*
 * Edits the eight slots of one song board and stores the whole board after each change. slots_ is
 * the working copy: assigning, clearing and tuning all replace one of its entries, then call
 * rebuild to draw the rows afresh and persist to save. The picker and the setup editor answer
 * through callbacks, which hold a QPointer to the screen and leave it alone once it has gone.
 * Slots count from 0 in the code and from 1 on screen.
 */
#include "features/songs/presentation/song_board_editor_screen.h"

#include "core/prefs/preference_store.h"
#include "core/router/app_router.h"
#include "core/state/provider_container.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_list_rows.h"
#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_theme.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/rig_setup/application/live_setup_request.h"
#include "features/songs/presentation/song_base_preset_picker.h"
#include "features/songs/presentation/song_page_parts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace tavrix {

// slots_ is copied from the member board_, as the parameter `board` has been moved from by then;
// this relies on board_ being declared first. Afterwards board_ serves for its id and name, while
// slots_ holds the edits.
SongBoardEditorScreen::SongBoardEditorScreen(ProviderContainer& container, TavrixSongBoard board,
                                             std::shared_ptr<TavrixEngineBridge> bridge,
                                             TavrixCabinetIrManager cabinetIrManager, QWidget* parent)
    : QWidget(parent), container_(container), board_(std::move(board)), bridge_(std::move(bridge)),
      cabinetIrManager_(std::move(cabinetIrManager)),
      store_(container.read(preferenceStoreProvider), container.read(tavrixPresetVaultProvider)),
      slots_(board_.songSlots) {
    setObjectName(QStringLiteral("tavrixPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    addSongPageHeader(this, layout, board_.songName);
    auto page = tavrixCentredScrollPage(this, QStringLiteral("songBoardEditorScroll"), 820, 8);
    layout->addWidget(page.scroll, 1);
    auto* heading = new QLabel(QString::fromUtf8("Defina até 8 presets — um pra cada card do Live."), page.content);
    heading->setObjectName(QStringLiteral("songBoardEditorHeading"));
    heading->setWordWrap(true);
    TavrixTheme::setTextRole(heading, TavrixTextRole::bodyLarge);
    page.column->addWidget(heading);
    rows_ = new QWidget(page.content);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    page.column->addWidget(rows_);
    page.column->addStretch(1);
    rebuild();
}

// Goes by the slotIndex property that rebuild sets. Gives null for an index without a row; a row
// found here lasts only until the next rebuild.
QWidget* SongBoardEditorScreen::slotRow(int index) const {
    const auto rows = rows_->findChildren<QFrame*>(QStringLiteral("songSlotRow"), Qt::FindDirectChildrenOnly);
    for (QFrame* row : rows) {
        if (row->property("slotIndex").toInt() == index) return row;
    }
    return nullptr;
}

// Takes down the old rows and makes one per slot from slots_, so a caller changes slots_ first and
// keeps no pointer to a row across this call.
void SongBoardEditorScreen::rebuild() {
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* gone = item->widget()) {
            // The row's own button may be what led here: it goes once its signal has returned.
            gone->hide();
            // Out of rows_ at once, not when the deletion comes round: slotRow could otherwise
            // still find the old row, which has the same name and index as its replacement.
            gone->setParent(nullptr);
            gone->deleteLater();
        }
        // takeAt hands the layout item to the caller; deleting it leaves its widget alone.
        delete item;
    }
    const auto& palette = TavrixTheme::dark().palette();
    const QColor green = QColor::fromRgb(kSongAccentRgb);
    for (int i = 0; i < TavrixSongBoard::kSlotCount; ++i) {
        const auto& slot = slots_[i];
        auto* row = new QFrame(rows_);
        row->setObjectName(QStringLiteral("songSlotRow"));
        row->setProperty("slotIndex", i);
        // The selector names the row itself: a plain QFrame rule would reach its labels too, since
        // a QLabel is a QFrame.
        row->setStyleSheet(QStringLiteral("QFrame#songSlotRow { background: %1; border-radius: 10px; }").arg(palette.surface.name()));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(12, 6, 8, 6);
        auto* badge = new QLabel(QString::number(i + 1), row);
        badge->setObjectName(QStringLiteral("songSlotNumber"));
        badge->setAlignment(Qt::AlignCenter);
        badge->setFixedSize(32, 32);
        badge->setStyleSheet(QStringLiteral("QLabel { border-radius: 16px; background: %1; color: %2; font-weight: 700; }")
                                 .arg(slot ? green.name() : palette.background.name(),
                                      slot ? palette.onPrimary.name() : palette.secondaryText.name()));
        rowLayout->addWidget(badge);
        // One line for an empty slot, two for a filled one: the preset's name, then where it came
        // from. An empty second slot is thus exposed as "2, Vazio — toque pra escolher", with no
        // description.
        QStringList lines{slot ? slot->basePresetName : QString::fromUtf8("Vazio — toque pra escolher")};
        if (slot) {
            lines << (slot->baseSource == TavrixSongPresetBaseSource::factory ? QStringLiteral("Factory Preset")
                                                                              : QStringLiteral("My Preset"));
        }
        auto* main = new TavrixElidedButton(lines, 16, row);
        main->setObjectName(QStringLiteral("songSlotMain"));
        // The slot's number first: the empty slots would otherwise all read alike. The line under
        // the name is its description.
        tavrixExposeRow(main, QStringLiteral("%1, %2").arg(i + 1).arg(lines.front()), lines.mid(1));
        main->setMinimumHeight(slot ? 52 : 40);
        main->setCursor(Qt::PointingHandCursor);
        main->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 8px; border: none;"
                                           " background: transparent; color: %1; font-size: 15px; }")
                                .arg(slot ? QStringLiteral("white") : palette.secondaryText.name()));
        connect(main, &QPushButton::clicked, this, [this, i] { assignSlot(i); });
        rowLayout->addWidget(main, 1);
        if (!slot) {
            auto* plus = new QLabel(QStringLiteral("+"), row);
            plus->setAccessibleName(QStringLiteral("Escolher preset"));
            plus->setStyleSheet(QStringLiteral("color: %1; font-size: 18px; padding: 0 8px;").arg(palette.secondaryText.name()));
            rowLayout->addWidget(plus);
        } else {
            auto* tune = new QToolButton(row);
            tune->setObjectName(QStringLiteral("songSlotTune"));
            tune->setIcon(tavrixIcon(TavrixIcon::tune, palette.mainText));
            tune->setToolTip(QString::fromUtf8("Ajustar parâmetros"));
            // Named by its slot: the rows' buttons would otherwise all read alike.
            tune->setAccessibleName(QString::fromUtf8("Ajustar parâmetros do slot %1").arg(i + 1));
            tune->setAutoRaise(true);
            tune->setMinimumSize(40, 40);
            connect(tune, &QToolButton::clicked, this, [this, i] { fineTuneSlot(i); });
            rowLayout->addWidget(tune);
            auto* clear = songSymbolButton(row, QStringLiteral("✕"), QStringLiteral("Limpar slot"));
            clear->setObjectName(QStringLiteral("songSlotClear"));
            clear->setAccessibleName(QStringLiteral("Limpar slot %1").arg(i + 1));
            connect(clear, &QToolButton::clicked, this, [this, i] { clearSlot(i); });
            rowLayout->addWidget(clear);
        }
        rowsLayout_->addWidget(row);
    }
}

// Saves slots_ under the board's own id and name. `done` may be empty; when set, it runs from the
// store's callback.
void SongBoardEditorScreen::persist(std::function<void()> done) {
    TavrixSongBoard saved{board_.id, board_.songName, slots_};
    store_.save(saved, [done = std::move(done)](const QString&) {
        if (done) done();
    });
}

// The index travels with the callback, which comes when the sheet is answered. A dismissed sheet
// leaves the slot as it was; a tapped row replaces the slot whole, with any tuning it had.
QDialog* SongBoardEditorScreen::assignSlot(int index) {
    QPointer<SongBoardEditorScreen> self(this);
    return showBasePresetPicker(
        this, container_.read(preferenceStoreProvider), [self, index](std::optional<BasePresetChoice> choice) {
            if (!choice || !self) return;
            self->putSlot(index,
                          TavrixSongSlot{choice->source, choice->basePresetId, choice->basePresetName, choice->values.copy()});
        });
}

// An index outside 0 to 7 is ignored. The slot changes before rebuild and persist, as both read
// slots_; nullopt empties it.
void SongBoardEditorScreen::putSlot(int index, std::optional<TavrixSongSlot> slot) {
    if (index < 0 || index >= TavrixSongBoard::kSlotCount) return;
    slots_[index] = std::move(slot);
    rebuild();
    persist();
}

void SongBoardEditorScreen::clearSlot(int index) { putSlot(index, std::nullopt); }

// Opens the setup editor on a filled slot; an empty one has no values to edit. Saving comes back
// through saveToSong, which changes the slot's values and keeps its source, id and name.
void SongBoardEditorScreen::fineTuneSlot(int index) {
    if (index < 0 || index >= TavrixSongBoard::kSlotCount || !slots_[index]) return;
    LiveSetupRequest request;
    request.bridge = bridge_;
    request.cabinetIrManager = cabinetIrManager_;
    request.presetName = slots_[index]->basePresetName;
    // The constant has no alpha bits, so they are added: 0x2BD991 becomes 0xFF2BD991, fully
    // opaque.
    request.accentArgb = 0xFF000000u | kSongAccentRgb;
    request.values = &slots_[index]->values;  // the setup editor edits the slot's own record
    request.songContextLabel = board_.songName + QString::fromUtf8(" — slot ") + QString::number(index + 1);
    QPointer<SongBoardEditorScreen> self(this);
    request.saveToSong = [self, index](TavrixPresetValues& values, std::function<void()> done) {
        // `done` is called even when the screen has gone or the slot is empty by now, so whoever
        // waits on it can go on; nothing is saved then.
        if (!self || !self->slots_[index]) {
            if (done) done();
            return;
        }
        // `old` refers into the slot about to be overwritten, and `values` may be that slot's own
        // record. The new slot is therefore built complete, from a copy, before the assignment.
        const TavrixSongSlot& old = *self->slots_[index];
        TavrixSongSlot tuned{old.baseSource, old.basePresetId, old.basePresetName, values.copy()};
        self->slots_[index] = std::move(tuned);
        self->rebuild();
        self->persist(std::move(done));
    };
    container_.read(appRouterProvider)->push(this, QStringLiteral("/live-setup"), std::move(request));
}

}  // namespace tavrix
