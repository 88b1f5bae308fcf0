/*
 * Builds the modal sheets in which the player chooses a cabinet, an amp model, a drive voicing or
 * a saved preset, and reports the choice through a callback without applying it. Each show
 * function fills a column with rows, pairs them with the values they stand for and hands both to
 * openPicker. A tap stores its value in a shared PickerAnswer and accepts the sheet; the closing
 * sheet calls finish, which delivers the value, or nothing if none was stored. The preset sheet
 * adds a second path: a bin button asks for confirmation before storing an answer marked for
 * removal.
 */
#include "features/rig_setup/presentation/live_setup_picker_sheets.h"

#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_theme.h"
#include "features/cabinets/domain/tavrix_cabinet_ir_catalog.h"
#include "design_system/tavrix_sheet.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <memory>
#include <utility>

namespace tavrix {

namespace {

struct NamModelLabel {
    TavrixNamModelId id;
    const char* label;
};
// Declaration order, which is also the order of the amp sheet's rows.
constexpr std::array<NamModelLabel, 7> kNamModels = {{
    {TavrixNamModelId::lstm, "TAVRIX LSTM"},
    {TavrixNamModelId::deluxe57Clean, "TAVRIX 57 CLEAN"},
    {TavrixNamModelId::deluxe57Drive, "TAVRIX 57 DRIVE"},
    {TavrixNamModelId::plexi, "TAVRIX PLEXI"},
    {TavrixNamModelId::jubilee, "TAVRIX JUBILEE"},
    {TavrixNamModelId::amp5150III, "TAVRIX 5150 III"},
    {TavrixNamModelId::markIIC, "TAVRIX MARK IIC"},
}};

struct DriveModelLabel {
    TavrixDriveModelId id;
    const char* label;
};
// The order here is the order of the rows, and the first entry doubles as the label for an id that
// is not listed. The count is written out, so an eighth voicing compiles only once the 7 is raised
// too.
constexpr std::array<DriveModelLabel, 7> kDriveModels = {{
    {TavrixDriveModelId::legacy, "LEGACY"},
    {TavrixDriveModelId::tsPro, "TS PRO"},
    {TavrixDriveModelId::santo, "SANTO"},
    {TavrixDriveModelId::vexlo, "VEXLO"},
    {TavrixDriveModelId::ice, "ICE"},
    {TavrixDriveModelId::acLead, "AC LEAD"},
    {TavrixDriveModelId::modernLead, "MODERN LEAD"},
}};

// Section headings in sheet order, compared exactly with a catalogue entry's group. An entry whose
// group is not spelled here gets no row, so a new family has to be added here as well.
const char* const kCabinetFamilies[] = {"TAVRIX", "GREENBACK", "V30", "MESA 2X12"};

// Used by the cabinet and amp sheets, which end in the library section.
const TavrixSheetHeights kListHeights{0.35, 0.75, 0.92};
// Used by the drive and saved preset sheets.
const TavrixSheetHeights kShortHeights{0.3, 0.6, 0.9};
// An empty library list is then no sign of an empty library.
const QString kLibraryUnreadable = QStringLiteral("Não foi possível ler a biblioteca.");

// What a sheet closes with; the callback runs once, whatever closes the sheet first.
template <typename T>
struct PickerAnswer {
    // Moved out by finish, so whatever the opener captured is released when that one call returns.
    std::function<void(std::optional<T>)> answered;
    // Stays empty unless a tapped row or a confirmed delete fills it; empty is what a dismissed
    // sheet reports.
    std::optional<T> choice;
    // Taps and delete confirmations check this too, so neither can alter an answer already
    // delivered.
    bool given = false;

    void finish() {
        if (given) return;
        // Raised before the callback runs: a callback that leads back into finish then returns at
        // the guard above instead of answering twice.
        given = true;
        auto callback = std::move(answered);
        if (callback) callback(std::move(choice));
    }
};

// The sheet's scrolling content: a centred column of readable width with the title on top.
struct PickerContent {
    // The root that is handed to the sheet; the other two live inside it, so this struct owns
    // nothing and can be copied freely.
    QWidget* scrolled = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* column = nullptr;
};

// The root widget starts without a parent, so the result has to reach openPicker, which passes it
// to the sheet. Rows are created as children of `widget` and added to `column`, below the title.
PickerContent pickerContent(const QString& title) {
    PickerContent c;
    c.scrolled = new QWidget;
    // The sheet's name.
    c.scrolled->setWindowTitle(title);
    auto* centre = new QHBoxLayout(c.scrolled);
    centre->setContentsMargins(20, 4, 20, 20);
    c.widget = new QWidget(c.scrolled);
    c.widget->setObjectName(QStringLiteral("pickerContent"));
    // A layout centres a widget that may not fill its cell. In a sheet 1200 wide the margins leave
    // 1160, the column takes 920, and 120 stays free on each side.
    c.widget->setMaximumWidth(920);
    centre->addWidget(c.widget);
    c.column = new QVBoxLayout(c.widget);
    c.column->setContentsMargins(0, 0, 0, 0);
    c.column->setSpacing(8);
    auto* heading = new QLabel(title, c.widget);
    heading->setObjectName(QStringLiteral("pickerTitle"));
    TavrixTheme::setTextRole(heading, TavrixTextRole::headlineMedium);
    c.column->addWidget(heading);
    return c;
}

void addSection(const PickerContent& c, const QString& title) {
    QLabel* section = tavrixSectionHeader(c.widget, title);
    section->setProperty("pickerSection", true);
    section->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 1px;")
                               .arg(tavrixCssRgb(TavrixTheme::dark().palette().secondaryText)));
    c.column->addWidget(section);
}

// The label is returned so that a caller can adjust it further, as the empty preset list does with
// its alignment and margins.
QLabel* addHint(const PickerContent& c, const QString& name, const QString& text) {
    QLabel* hint = tavrixSheetLabel(c.widget, text, TavrixTextRole::bodyMedium);
    hint->setObjectName(name);
    c.column->addWidget(hint);
    return hint;
}

// Rows paired with the value each one answers with. The pointers are not owned: the widgets belong
// to the content column, and the list is needed only while openPicker connects them.
template <typename T>
using RowValues = std::vector<std::pair<LiveSetupPickerRow*, T>>;

// Opens the sheet and closes it with a row's value when that row is tapped.
template <typename T>
QDialog* openPicker(QWidget* parent, const PickerContent& content, TavrixSheetHeights heights,
                    const std::shared_ptr<PickerAnswer<T>>& answer, const RowValues<T>& rows) {
    // Takes up the spare height, so a short list stays at the top instead of spreading over the
    // sheet.
    content.column->addStretch(1);
    // The closing callback holds a share of the answer, which keeps it alive after the show
    // function has returned.
    QDialog* sheet = openTavrixDraggableSheet(parent, content.scrolled, heights, [answer] { answer->finish(); });
    QPointer<QDialog> guard(sheet);
    for (const auto& [row, value] : rows) {
        // The value is copied into the handler because the row list is gone by the time anyone
        // taps. With the sheet as context object, the connection ends when the sheet is destroyed.
        QObject::connect(row, &LiveSetupPickerRow::tapped, sheet, [guard, answer, value = value] {
            // A second tap can arrive while the sheet is closing; it must neither replace the
            // choice nor accept again.
            if (!guard || !guard->isVisible() || answer->given) return;
            // The choice has to be stored before accept, because closing the sheet runs finish,
            // which moves it out.
            answer->choice = value;
            guard->accept();
        });
    }
    return sheet;
}

// A waste-bin outline for the delete button.
QIcon deleteIcon(const QColor& colour) {
    const int size = 22;
    // Twice the pixels with a ratio of 2 keeps the lines sharp on dense screens, while all
    // coordinates below stay in the 22 unit square: the lid from x 4 to 18 covers pixels 8 to 36.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The lid comes first, then three short strokes for its handle. The body below starts and ends
    // on the lid's height, y 6, so its path can stay open at the top.
    p.drawLine(QPointF(4, 6), QPointF(18, 6));
    p.drawLine(QPointF(9, 6), QPointF(9.5, 3.5));
    p.drawLine(QPointF(9.5, 3.5), QPointF(12.5, 3.5));
    p.drawLine(QPointF(12.5, 3.5), QPointF(13, 6));
    QPainterPath bin;
    bin.moveTo(5.5, 6);
    bin.lineTo(6.8, 18.5);
    bin.lineTo(15.2, 18.5);
    bin.lineTo(16.5, 6);
    p.drawPath(bin);
    p.drawLine(QPointF(9.2, 9), QPointF(9.5, 15.5));
    p.drawLine(QPointF(12.8, 9), QPointF(12.5, 15.5));
    // Painting has to end before the pixmap is copied into the icon.
    p.end();
    return QIcon(pixmap);
}

// "Excluir preset?": CANCELAR, Esc or closing answer no; only EXCLUIR answers yes.
QDialog* openDeleteConfirmation(QWidget* sheet, const QString& presetName, std::function<void()> confirmed) {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    // As a child of the sheet, the question disappears with it if the sheet is destroyed first.
    auto* dialog = new QDialog(sheet);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("userPresetDeleteDialog"));
    dialog->setWindowTitle(QStringLiteral("Excluir preset?"));
    dialog->setMinimumWidth(480);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* title = tavrixSheetLabel(dialog, QStringLiteral("Excluir preset?"), TavrixTextRole::labelLarge);
    title->setObjectName(QStringLiteral("userPresetDeleteTitle"));
    layout->addWidget(title);
    auto* text = tavrixSheetLabel(dialog,
                                  QStringLiteral("Isso vai apagar \"") + presetName + QStringLiteral("\" permanentemente."),
                                  TavrixTextRole::bodyMedium);
    text->setObjectName(QStringLiteral("userPresetDeleteText"));
    // The preset name is free text: one such as "<b>Lead</b>" must appear literally and not be
    // taken for markup.
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("CANCELAR"), dialog);
    cancel->setObjectName(QStringLiteral("userPresetDeleteCancel"));
    // Push buttons in a dialog are auto-default, which lets Enter press one of them. It is turned
    // off for both buttons, so a stray Enter does not delete the preset.
    cancel->setAutoDefault(false);
    cancel->setStyleSheet(tavrixAccentTextButtonStyle(palette.mainText));
    auto* remove = new QPushButton(QStringLiteral("EXCLUIR"), dialog);
    remove->setObjectName(QStringLiteral("userPresetDeleteConfirm"));
    remove->setAutoDefault(false);
    remove->setStyleSheet(tavrixAccentFilledButtonStyle(palette.error));
    buttons->addWidget(cancel);
    buttons->addWidget(remove);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
    // `finished` is emitted for both buttons, for Esc and for closing the window, so the result
    // code has to be checked here.
    QObject::connect(dialog, &QDialog::finished, dialog, [confirmed = std::move(confirmed)](int result) {
        if (result == QDialog::Accepted) confirmed();
    });
    dialog->open();
    return dialog;
}

}  // namespace

// An id missing from the table gets the first entry's label, "TAVRIX LSTM", so the result is never
// empty.
QString tavrixNamModelLabel(TavrixNamModelId model) {
    for (const auto& m : kNamModels) {
        if (m.id == model) return QString::fromLatin1(m.label);
    }
    return QString::fromLatin1(kNamModels.front().label);
}

// Falls back to the first entry, "LEGACY", for an id the table lacks.
QString tavrixDriveModelLabel(TavrixDriveModelId model) {
    for (const auto& m : kDriveModels) {
        if (m.id == model) return QString::fromLatin1(m.label);
    }
    return QString::fromLatin1(kDriveModels.front().label);
}

// Everything that depends on `current` is settled here: style, check mark and accessible state are
// not updated later, so a changed choice needs a new row.
LiveSetupPickerRow::LiveSetupPickerRow(const QString& text, const QString& note, bool current, QWidget* parent)
    : QFrame(parent), current_(current) {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    setObjectName(QStringLiteral("pickerRow"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The note is part of the spoken name, as in "Lead com gabinete", because the row is read as
    // one button and not label by label.
    setAccessibleName(note.isEmpty() ? text : text + QStringLiteral(" ") + note);
    // Space and Enter press it too.
    tavrixReadAsButton(this, [this] { emit tapped(); });
    if (current) tavrixSetReadChecked(this, true);
    setProperty("current", current);
    setAttribute(Qt::WA_StyledBackground);
    // The selector names this object because QLabel is a QFrame too: without the name, the labels
    // inside would match the rule as well. It depends on the object name set above.
    setStyleSheet(current ? QStringLiteral("QFrame#pickerRow { background: %1; border: 1.5px solid %2;"
                                           " border-radius: 12px; }")
                                .arg(tavrixCssRgb(palette.surface), tavrixCssRgb(palette.primary))
                          : QStringLiteral("QFrame#pickerRow { background: %1; border: 1px solid %2;"
                                           " border-radius: 12px; }")
                                .arg(tavrixCssRgb(palette.background), tavrixCssRgb(palette.surface)));
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(16, 10, 12, 10);
    layout_->setSpacing(10);
    text_ = new QLabel(text, this);
    text_->setObjectName(QStringLiteral("pickerRowText"));
    // Library and preset names are shown as typed, without being read as rich text.
    text_->setTextFormat(Qt::PlainText);
    TavrixTheme::setTextRole(text_, TavrixTextRole::bodyLarge);
    text_->setStyleSheet(current ? QStringLiteral("background: transparent; border: none; color: %1; font-weight: 700;")
                                       .arg(tavrixCssRgb(palette.primary))
                                 : QStringLiteral("background: transparent; border: none;"));
    layout_->addWidget(text_);
    // Without a note no label is created and `note_` stays null, which note() allows for.
    if (!note.isEmpty()) {
        note_ = new QLabel(note, this);
        note_->setObjectName(QStringLiteral("pickerRowNote"));
        TavrixTheme::setTextRole(note_, TavrixTextRole::bodyMedium);
        note_->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        layout_->addWidget(note_);
    }
    // Pushes what follows to the right edge: the check mark, and any control a caller adds through
    // trailing().
    layout_->addStretch(1);
    if (current) {
        auto* mark = new QLabel(this);
        mark->setObjectName(QStringLiteral("pickerRowCheck"));
        mark->setAccessibleName(QStringLiteral("Atual"));
        mark->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        mark->setPixmap(tavrixIconPixmap(TavrixIcon::checkCircle, palette.primary, 22, devicePixelRatioF()));
        layout_->addWidget(mark);
    }
    setMinimumHeight(48);
}

QString LiveSetupPickerRow::text() const { return text_->text(); }

QString LiveSetupPickerRow::note() const { return note_ ? note_->text() : QString(); }

// Releasing outside the row cancels the tap, as with an ordinary button. A click on a control
// inside the row, such as the bin, is taken by that control and does not count as a tap on the
// row.
void LiveSetupPickerRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
}

// Built-in cabinets come first, grouped by family, then the library's. Both kinds answer with the
// entry's id alone, so the opener gets one string whichever section it came from.
QDialog* showCabinetIrPickerSheet(QWidget* parent, const QString& currentId, const std::vector<LibraryIrEntry>& libraryIrs,
                                  std::function<void(std::optional<QString>)> answered, bool libraryUnreadable) {
    auto answer = std::make_shared<PickerAnswer<QString>>();
    answer->answered = std::move(answered);
    PickerContent content = pickerContent(QStringLiteral("CABINET IR"));
    RowValues<QString> rows;
    // Only an exact id marks a row: an earlier id that now plays another entry marks none.
    for (const char* family : kCabinetFamilies) {
        const QString group = QString::fromLatin1(family);
        addSection(content, group);
        // The catalogue is walked once per family, so entries keep their catalogue order inside a
        // section even if the families are interleaved there.
        for (const TavrixCabinetIr& entry : tavrixCabinetIrCatalog()) {
            if (entry.group != group) continue;
            auto* row = new LiveSetupPickerRow(entry.name, {}, entry.id == currentId, content.widget);
            // Only identifies the widget; the answer is taken from the value paired with the row
            // in `rows`.
            row->setProperty("pickId", entry.id);
            content.column->addWidget(row);
            rows.emplace_back(row, entry.id);
        }
    }
    addSection(content, QStringLiteral("MINHA BIBLIOTECA"));
    // The unreadable hint has to be tested first, or a failed read would be shown as an empty
    // library. If there are entries, they are listed and neither hint appears.
    if (libraryIrs.empty() && libraryUnreadable) {
        addHint(content, QStringLiteral("cabinetIrLibraryUnreadable"), kLibraryUnreadable);
    } else if (libraryIrs.empty()) {
        addHint(content, QStringLiteral("cabinetIrLibraryEmpty"),
                QStringLiteral("Nenhum IR importado. Importe em Ajustes > Biblioteca de Timbres."));
    }
    for (const LibraryIrEntry& entry : libraryIrs) {
        auto* row = new LiveSetupPickerRow(entry.displayName, {}, entry.id == currentId, content.widget);
        row->setProperty("pickId", entry.id);
        content.column->addWidget(row);
        rows.emplace_back(row, entry.id);
    }
    return openPicker(parent, content, kListHeights, answer, rows);
}

// Built-in models and library models share one list, and the variant in the answer tells the
// opener which kind was tapped.
QDialog* showNamModelPickerSheet(QWidget* parent, TavrixNamModelId currentModel, const std::optional<QString>& currentLibraryId,
                                 const std::vector<LibraryNamEntry>& libraryNams,
                                 std::function<void(std::optional<NamModelPick>)> answered,
                                 bool libraryUnreadable) {
    auto answer = std::make_shared<PickerAnswer<NamModelPick>>();
    answer->answered = std::move(answered);
    PickerContent content = pickerContent(QStringLiteral("AMPLIFIER / NAM"));
    RowValues<NamModelPick> rows;
    // The built-in model the preset still names is only the fallback while a library model plays.
    for (const auto& model : kNamModels) {
        // With plexi as the preset's model and a library id set, the PLEXI row stays unmarked and
        // the library row with that id gets the mark. If that id is not in the list, no row is
        // marked.
        const bool current = model.id == currentModel && !currentLibraryId;
        auto* row = new LiveSetupPickerRow(QString::fromLatin1(model.label), {}, current, content.widget);
        // An integer here but a string on the library rows below, so a reader of this property has
        // to allow for both types.
        row->setProperty("pickId", static_cast<int>(model.id));
        content.column->addWidget(row);
        rows.emplace_back(row, NamModelPick(model.id));
    }
    addSection(content, QStringLiteral("MINHA BIBLIOTECA"));
    if (libraryNams.empty() && libraryUnreadable) {
        addHint(content, QStringLiteral("namLibraryUnreadable"), kLibraryUnreadable);
    } else if (libraryNams.empty()) {
        addHint(content, QStringLiteral("namLibraryEmpty"),
                QStringLiteral("Nenhum NAM testado no motor. Importe em Ajustes > Biblioteca de Timbres."));
    }
    for (const LibraryNamEntry& entry : libraryNams) {
        const bool current = currentLibraryId && entry.id == *currentLibraryId;
        auto* row = new LiveSetupPickerRow(entry.displayName,
                                           entry.includesCabinet ? QStringLiteral("com gabinete") : QString(), current,
                                           content.widget);
        row->setProperty("pickId", entry.id);
        content.column->addWidget(row);
        rows.emplace_back(row, NamModelPick(entry.id));
    }
    return openPicker(parent, content, kListHeights, answer, rows);
}

// The list is fixed, so there is no library section and no hint; a `current` missing from the
// table simply leaves every row unmarked.
QDialog* showDriveModelPickerSheet(QWidget* parent, TavrixDriveModelId current,
                                   std::function<void(std::optional<TavrixDriveModelId>)> answered) {
    auto answer = std::make_shared<PickerAnswer<TavrixDriveModelId>>();
    answer->answered = std::move(answered);
    PickerContent content = pickerContent(QStringLiteral("DRIVE ENGINE"));
    RowValues<TavrixDriveModelId> rows;
    for (const auto& model : kDriveModels) {
        auto* row = new LiveSetupPickerRow(QString::fromLatin1(model.label), {}, model.id == current, content.widget);
        row->setProperty("pickId", static_cast<int>(model.id));
        content.column->addWidget(row);
        rows.emplace_back(row, model.id);
    }
    return openPicker(parent, content, kShortHeights, answer, rows);
}

// Both a tap and a confirmed delete answer with a whole preset, told apart by `remove`. Nothing is
// deleted here: that is left to whoever receives the answer.
QDialog* showUserPresetPickerSheet(QWidget* parent, const std::vector<TavrixUserPreset>& presets,
                                   std::function<void(std::optional<UserPresetPickerResult>)> answered) {
    auto answer = std::make_shared<PickerAnswer<UserPresetPickerResult>>();
    answer->answered = std::move(answered);
    PickerContent content = pickerContent(QStringLiteral("MY PRESETS"));
    RowValues<UserPresetPickerResult> rows;
    // The bins are collected first and connected after openPicker, because their handlers need the
    // sheet, which does not exist yet.
    std::vector<std::pair<QToolButton*, TavrixUserPreset>> deleteButtons;
    if (presets.empty()) {
        QLabel* empty = addHint(content, QStringLiteral("userPresetsEmpty"),
                                QStringLiteral("Nenhum preset salvo ainda.\nUse SAVE na tela de ajustes."));
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(0, 32, 0, 32);
    }
    const QColor binColour = TavrixTheme::dark().palette().secondaryText;
    for (const TavrixUserPreset& preset : presets) {
        // The MY PRESETS sheet marks no row.
        auto* row = new LiveSetupPickerRow(preset.name, {}, false, content.widget);
        row->setProperty("pickId", preset.id);
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("userPresetDelete"));
        remove->setToolTip(QStringLiteral("Excluir"));
        // Each row's bin says which preset it deletes: a screen reader lists them apart from their rows.
        remove->setAccessibleName(QStringLiteral("Excluir ") + preset.name);
        remove->setIcon(deleteIcon(binColour));
        remove->setIconSize(QSize(22, 22));
        remove->setFixedSize(36, 36);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; }"));
        // Lands after the row's stretch, so the bin sits at the right edge.
        row->trailing()->addWidget(remove);
        content.column->addWidget(row);
        // Holds a copy of the preset, so the answer stays valid after the caller's list has
        // changed or gone.
        rows.emplace_back(row, UserPresetPickerResult{preset, false});
        deleteButtons.emplace_back(remove, preset);
    }
    QDialog* sheet = openPicker(parent, content, kShortHeights, answer, rows);
    QPointer<QDialog> guard(sheet);
    for (auto& [button, preset] : deleteButtons) {
        // The sheet stays open behind the question. After CANCELAR it can still be used, and no
        // answer has been stored.
        QObject::connect(button, &QToolButton::clicked, sheet, [guard, answer, preset = preset] {
            if (!guard) return;
            openDeleteConfirmation(guard, preset.name, [guard, answer, preset] {
                // The sheet may have closed while the question was open.
                if (!guard || !guard->isVisible() || answer->given) return;
                // Stored before accept for the same reason as a tap: closing delivers whatever is
                // there.
                answer->choice = UserPresetPickerResult{preset, true};
                guard->accept();
            });
        });
    }
    return sheet;
}

}  // namespace tavrix
