/*
 * Shows one library item in a scrolling page: name, usability in the sound, report, technical
 * data, labels, notes and files. The constructor builds the parts that stay, such as the text
 * fields and path boxes, and refresh() remakes or updates whatever follows the item. User actions
 * go to the controller through a guarded pointer and do not touch item_ here; a changed item
 * arrives through setItem(), which ends in a refresh. The text fields are left alone by refresh(),
 * so typing survives an update of the same item. Style and notes are saved when their field loses
 * the focus, so the focus has to move before item_ is replaced.
 */
#include "features/tone_library/presentation/tone_item_detail.h"

#include "design_system/tavrix_action_icons.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_kept_place.h"
#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_tab_order.h"
#include "design_system/tavrix_theme.h"
#include "features/tone_library/domain/tone_library_query.h"
#include "page_kit/tone_display_kit.h"
#include "page_kit/tone_page_parts.h"
#include "page_kit/tone_ui.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace tavrix {

namespace {

// Scroll positions by item, for the time the app runs: coming back to an item finds it as it was.
std::map<std::string, int>& rememberedScroll() {
    // One map serves every detail: the destructor of one writes it and the constructor of the next
    // reads it, which is how a position outlives the widget.
    static std::map<std::string, int> positions;
    return positions;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// Lowercasing happens on the QString rather than on the UTF-8 bytes, so accented letters fold too:
// "COLEÇÃO" and "Coleção" compare equal.
QString caseFolded(const std::string& text) { return q(text).toLower(); }

// `keep`: the widgets that only leave the layout, to be placed again.
void clear(QLayout* layout, const std::function<bool(QWidget*)>& keep = {}) {
    // takeAt(0) shortens the layout on each pass and hands over the item, so the loop ends with an
    // empty layout and has to delete what it took.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the layout, the widget is still a child of the page and would be painted at
            // its old place until it is deleted. A kept widget is hidden as well, so whoever
            // places it again must show it.
            w->hide();
            // Deletion waits for the event loop: if the rebuild was set off by a click on this
            // very widget, deleting it here would destroy it while its signal is still being
            // handled.
            if (!keep || !keep(w)) w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // Nested rows get the same `keep`, so a widget worth keeping is found at any depth.
            clear(inner, keep);
            inner->deleteLater();
        }
        // For a widget this frees just the layout's wrapper around it. A nested layout is its own
        // item, so it goes here, after its contents were taken out.
        delete item;
    }
}

// The button has no text, so the tip doubles as the name a screen reader speaks.
QToolButton* iconButton(const QIcon& icon, const QString& tip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIcon(icon);
    b->setIconSize(QSize(20, 20));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; padding: 4px; }"));
    return b;
}

QWidget* starButton(ToneLibraryController* controller, const ToneLibraryItem& item, QWidget* parent) {
    auto* star = iconButton(item.favorite ? tavrixIcon(TavrixIcon::star, toneAmber(), 20)
                                          : tavrixActionIcon(TavrixActionIcon::starOutline, toneGrey(), 20),
                            item.favorite ? QStringLiteral("Tirar dos favoritos") : QStringLiteral("Favoritar"), parent);
    star->setObjectName(QStringLiteral("toneFavoriteStar"));
    const std::string id = item.id;
    // The wanted state is fixed when the star is made, as the opposite of the one drawn. Two quick
    // clicks on the same star therefore ask for the same thing twice instead of toggling back; the
    // next refresh makes a star with the new target.
    const bool next = !item.favorite;
    QObject::connect(star, &QToolButton::clicked, parent, [controller = QPointer(controller), id, next] {
        if (controller) controller->setFavorite(id, next);
    });
    return star;
}

QPushButton* playButton(const QString& text, QWidget* parent) {
    auto* play = toneFilledButton(text, parent);
    play->setAccessibleName(text);
    play->setIcon(tavrixActionIcon(TavrixActionIcon::play, TavrixTheme::dark().palette().onPrimary, 16));
    play->setIconSize(QSize(16, 16));
    return play;
}

QLabel* wrapped(const QString& text, QWidget* parent, int size = 13, const QColor& color = {}) {
    auto* l = tonePlainLabel(text, parent, size, color);
    l->setWordWrap(true);
    return l;
}

// `name`: the use box, or a box the detail keeps from item to item.
QFrame* box(bool highlighted, QWidget* parent, const QString& name = QStringLiteral("toneUseBox")) {
    // The style is bound to the object name because QLabel is a QFrame too: a plain QFrame rule
    // would draw the border and background around every label inside the box.
    const auto& p = TavrixTheme::dark().palette();
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setProperty("ready", highlighted);
    frame->setStyleSheet(QStringLiteral("QFrame#%3 { background: %1; border: 1px solid %2; border-radius: 10px; }")
                             .arg(highlighted ? tavrixCssRgba(p.primary, 0.10) : tavrixCssRgba(p.pageBackground, 0.5),
                                  highlighted ? tavrixCssRgba(p.primary, 0.7) : tavrixCssRgba(p.secondaryText, 0.3), name));
    return frame;
}

QString fixed(double value, int decimals) { return ToneUi::fixed(value, decimals); }

}  // namespace

// Builds the widgets that last as long as the detail and leaves the header, body and chip layouts
// empty for refresh(). `othersToCompare` is the caller's answer to whether the item has something
// to be compared with; when it is empty, fillBody() asks the controller.
ToneItemDetail::ToneItemDetail(ToneLibraryController* controller, ToneLibraryItem item, QWidget* parent,
                               std::optional<bool> othersToCompare)
    : QScrollArea(parent), controller_(controller), item_(std::move(item)), othersToCompare_(othersToCompare) {
    const auto& p = TavrixTheme::dark().palette();
    setObjectName(QStringLiteral("toneItemDetail"));
    setAccessibleName(QStringLiteral("Detalhe do item"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(toneFieldStyle() + QStringLiteral(" QScrollArea#toneItemDetail { background: transparent; }"));
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("toneItemDetailContent"));
    content_->setStyleSheet(QStringLiteral("QWidget#toneItemDetailContent { background: %1; }").arg(p.pageBackground.name()));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(10);

    // Stays empty here: fillHeader() clears and fills it on every refresh, while its place at the
    // top of the column is fixed now.
    header_ = new QVBoxLayout;
    column->addLayout(header_);

    // Name row: shown, or being edited.
    nameShown_ = new QWidget(content_);
    auto* shownRow = new QHBoxLayout(nameShown_);
    shownRow->setContentsMargins(0, 0, 0, 0);
    nameText_ = tonePlainLabel(QString(), nameShown_, 20, p.mainText, true);
    nameText_->setObjectName(QStringLiteral("toneDetailName"));
    nameText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shownRow->addWidget(nameText_, 1);
    auto* pencil = iconButton(tavrixIcon(TavrixIcon::edit, p.secondaryText, 20), QStringLiteral("Renomear"), nameShown_);
    connect(pencil, &QToolButton::clicked, this, &ToneItemDetail::startRenaming);
    shownRow->addWidget(pencil, 0, Qt::AlignTop);
    column->addWidget(nameShown_);

    // Both name rows exist from the start and refresh() shows one of them according to renaming_,
    // so the text in the field outlives the refreshes that happen during an edit.
    nameEdit_ = new QWidget(content_);
    auto* editRow = new QHBoxLayout(nameEdit_);
    editRow->setContentsMargins(0, 0, 0, 0);
    name_ = new QLineEdit(nameEdit_);
    name_->setPlaceholderText(QStringLiteral("Nome na biblioteca"));
    name_->setMaxLength(kToneDisplayNameMax);
    name_->setAccessibleName(QStringLiteral("Nome na biblioteca"));
    connect(name_, &QLineEdit::returnPressed, this, &ToneItemDetail::saveName);
    editRow->addWidget(name_, 1);
    auto* save = iconButton(tavrixActionIcon(TavrixActionIcon::check, p.primary, 20), QStringLiteral("Salvar"), nameEdit_);
    connect(save, &QToolButton::clicked, this, &ToneItemDetail::saveName);
    editRow->addWidget(save);
    auto* cancel = iconButton(tavrixActionIcon(TavrixActionIcon::close, p.secondaryText, 20), QStringLiteral("Cancelar"), nameEdit_);
    // Nothing is sent and the typed text is simply left in the hidden field; startRenaming()
    // overwrites it with the item's name before the field is seen again.
    connect(cancel, &QToolButton::clicked, this, [this] {
        renaming_ = false;
        refresh();
    });
    editRow->addWidget(cancel);
    column->addWidget(nameEdit_);

    body_ = new QVBoxLayout;
    body_->setSpacing(10);
    column->addLayout(body_);

    // Organising: the fields stay, the chips follow the item.
    column->addWidget(new ToneSectionTitle(QStringLiteral("ORGANIZAR"), nullptr, content_));
    // One pass for tags and one for collections. The flag is captured by value in the handlers, so
    // both fields share addLabel(), and the last two lines of the pass store the widgets in the
    // members that belong to that flag.
    for (bool tags : {true, false}) {
        column->addWidget(tonePlainLabel(tags ? QStringLiteral("Tags") : QStringLiteral("Coleções"), content_, 13, p.mainText, true));
        auto* chips = new QVBoxLayout;
        chips->setSpacing(4);
        column->addLayout(chips);
        auto* field = new QLineEdit(content_);
        const QString hint = tags ? QStringLiteral("Nova tag (ex.: Solo, Limpo)")
                                  : QStringLiteral("Adicionar a uma coleção (ex.: Show de domingo)");
        field->setPlaceholderText(hint);
        field->setAccessibleName(hint);
        auto* plus = iconButton(tavrixActionIcon(TavrixActionIcon::add, p.primary, 20),
                                tags ? QStringLiteral("Adicionar tag") : QStringLiteral("Adicionar à coleção"), content_);
        auto* row = new QHBoxLayout;
        row->addWidget(field, 1);
        row->addWidget(plus);
        column->addLayout(row);
        connect(field, &QLineEdit::returnPressed, this, [this, tags] { addLabel(tags); });
        connect(plus, &QToolButton::clicked, this, [this, tags] { addLabel(tags); });
        (tags ? tagChips_ : collectionChips_) = chips;
        (tags ? newTag_ : newCollection_) = field;
    }
    style_ = new QLineEdit(content_);
    style_->setPlaceholderText(QStringLiteral("Estilo (ex.: Worship, Rock, Blues)"));
    style_->setAccessibleName(QStringLiteral("Estilo"));
    // Leaving the field is a way of saving it: eventFilter() sees the focus go and sends the text.
    // Enter, connected below, sends it without the comparison made there.
    style_->installEventFilter(this);
    connect(style_, &QLineEdit::returnPressed, this, [this] {
        if (controller_) controller_->setStyle(item_.id, style_->text().toStdString());
    });
    column->addWidget(style_);
    notes_ = new QPlainTextEdit(content_);
    notes_->setPlaceholderText(QStringLiteral("Notas (ex.: fica ótimo com a Strat no captador do meio)"));
    notes_->setAccessibleName(QStringLiteral("Notas"));
    // Tab leaves the notes as it leaves every field: a keyboard player is never held in it.
    notes_->setTabChangesFocus(true);
    notes_->installEventFilter(this);
    // Height follows the font: between two and five lines of text plus 16 px. With a line spacing
    // of 16 px that gives 48 to 96 px, after which the notes scroll inside their own box.
    const int line = notes_->fontMetrics().lineSpacing();
    notes_->setMinimumHeight(line * 2 + 16);
    notes_->setMaximumHeight(line * 5 + 16);
    column->addWidget(notes_);

    files_ = new QVBoxLayout;
    files_->setSpacing(8);
    column->addLayout(files_);
    // Has to run before the first refresh(), since fillFiles() writes straight into the widgets
    // made here without checking that they exist.
    buildFiles();
    column->addStretch(1);
    setWidget(content_);

    // The fields are filled here and when setItem() brings another item, not in refresh(); an
    // update of the same item would otherwise wipe what is being typed.
    name_->setText(q(item_.displayName));
    style_->setText(q(item_.style.value_or(std::string())));
    notes_->setPlainText(q(item_.notes.value_or(std::string())));
    refresh();
    // Looked up after refresh(), when the page has its content; an item with no entry is left at
    // the position it has.
    const auto remembered = rememberedScroll().find(item_.id);
    if (remembered != rememberedScroll().end()) verticalScrollBar()->setValue(remembered->second);
}

// The position is filed under the item shown last, which need not be the one the detail was made
// for. The scroll bar is still alive at this point: child widgets are destroyed later, by the base
// class.
ToneItemDetail::~ToneItemDetail() { rememberedScroll()[item_.id] = verticalScrollBar()->value(); }

// Takes either a newer state of the same item or another item, told apart by id. The same item
// keeps its scroll position, any rename in progress and the text in the fields; another one resets
// all three.
void ToneItemDetail::setItem(ToneLibraryItem item, std::optional<bool> othersToCompare) {
    othersToCompare_ = othersToCompare;
    std::optional<int> scrollTo;
    if (item.id != item_.id) {
        // A field being typed in keeps its text for the item it was typed for: leaving it saves
        // that, as when the detail itself went.
        if (QWidget* focus = QApplication::focusWidget(); focus && content_->isAncestorOf(focus)) setFocus(Qt::OtherFocusReason);
        // Another item is read from its top, as a detail made for it would be.
        scrollTo = 0;
        renaming_ = false;
        name_->setText(q(item.displayName));
        style_->setText(q(item.style.value_or(std::string())));
        notes_->setPlainText(q(item.notes.value_or(std::string())));
        newTag_->clear();
        newCollection_->clear();
    }
    // item_ changes only after the block above: the focus change there makes eventFilter() save
    // against the old id, and the fields are read from `item` before it is moved away.
    item_ = std::move(item);
    refresh(scrollTo);
}

// Starts from the current name each time, so text from a cancelled edit does not come back. The
// focus is set after refresh(), because that call is what makes the edit row visible.
void ToneItemDetail::startRenaming() {
    renaming_ = true;
    name_->setText(q(item_.displayName));
    refresh();
    name_->setFocus();
    name_->selectAll();
}

void ToneItemDetail::saveName() {
    if (!controller_) return;
    // The answer may come after the detail is gone. The callback therefore holds a guarded pointer
    // instead of `this` and does nothing once that pointer is null.
    QPointer<ToneItemDetail> self(this);
    controller_->rename(item_.id, name_->text().toStdString(), [self](std::optional<QString> error) {
        if (!self || error) return;  // a failed save keeps the field open with what was typed
        self->renaming_ = false;
        self->refresh();
    });
}

// Returns up to eight known labels the item does not have yet, in the order of `all`. The
// comparison ignores case but the label is offered as written: with own {"Solo"} and all {"solo",
// "Limpo"}, the result is {"Limpo"}.
std::vector<std::string> ToneItemDetail::suggestions(const std::vector<std::string>& own, const std::vector<std::string>& all) {
    std::vector<std::string> out;
    for (const auto& label : all) {
        if (out.size() == 8) break;
        const QString folded = caseFolded(label);
        const bool has = std::any_of(own.begin(), own.end(), [&](const std::string& o) { return caseFolded(o) == folded; });
        if (!has) out.push_back(label);
    }
    return out;
}

bool ToneItemDetail::eventFilter(QObject* watched, QEvent* event) {
    // While the controller exists, losing the focus saves the field, but not if its trimmed text
    // equals the stored one. A missing value counts as empty, so passing through an empty field
    // sends nothing, and "Rock " over a stored "Rock" sends nothing either.
    if (event->type() == QEvent::FocusOut && controller_) {
        if (watched == style_) {
            const QString typed = style_->text();
            if (typed.trimmed() != q(item_.style.value_or(std::string())))
                controller_->setStyle(item_.id, typed.toStdString());
        } else if (watched == notes_) {
            const QString typed = notes_->toPlainText();
            if (typed.trimmed() != q(item_.notes.value_or(std::string())))
                controller_->setNotes(item_.id, typed.toStdString());
        }
    }
    // The event always goes on to the base class: QScrollArea watches its content through this
    // same filter to keep the scroll range right, and the field still needs its own focus event.
    return QScrollArea::eventFilter(watched, event);
}

// Serves both Enter and the plus button, for tags and for collections. Blank text is left in the
// field and nothing is sent; otherwise the text goes out as typed and the field is emptied for the
// next label.
void ToneItemDetail::addLabel(bool tags) {
    QLineEdit* field = tags ? newTag_ : newCollection_;
    const QString typed = field->text();
    if (typed.trimmed().isEmpty() || !controller_) return;
    if (tags) controller_->addTag(item_.id, typed.toStdString());
    else controller_->addToCollection(item_.id, typed.toStdString());
    field->clear();
}

// Brings the page in line with item_ and the library. Safe places for user input are the widgets
// outside the four layouts listed below; what lies inside them may be deleted. `scrollTo` is set
// when another item arrives and is empty when the reader should stay where they were.
void ToneItemDetail::refresh(std::optional<int> scrollTo) {
    // The boxes below are made anew: the report being read and the focused button stay put.
    const QLayout* const remade[] = {header_, body_, tagChips_, collectionChips_};
    TavrixKeptPlace kept(this, content_, [&remade](QWidget* w) {
        return std::any_of(std::begin(remade), std::end(remade), [w](const QLayout* layout) { return tavrixLayoutHolds(layout, w); });
    });
    // Made while the page is hidden, the new widgets are shown with it at once: shown one by one,
    // each would lay itself out on its own first. Not while a field that stays is being typed in.
    const QWidget* focus = QApplication::focusWidget();
    // Hiding the page would take the focus from a field inside it, and eventFilter() would then
    // save half-typed style or notes. With the focus anywhere inside, the page therefore stays
    // visible during the rebuild. In the constructor it is not visible yet, so nothing is hidden.
    const bool shown = content_->isVisible() && !(focus && content_->isAncestorOf(focus));
    if (shown) content_->hide();
    tavrixSetBreakableText(nameText_, q(item_.displayName));
    nameShown_->setVisible(!renaming_);
    nameEdit_->setVisible(renaming_);
    fillHeader();
    fillBody();
    // Both steps tolerate null, because the controller may be gone and may have no library; the
    // label lists are then empty.
    const auto library = controller_ ? controller_->library() : nullptr;
    const auto map = library ? library->itemMap() : nullptr;
    if (!map || map != labelsOf_) {
        // Gathering the labels of the whole library is skipped while the item map is the same one
        // as at the last refresh. The comparison is by the map itself and not by its contents, so
        // it relies on a changed library presenting a different map.
        allTags_ = library ? library->allTags() : std::vector<std::string>{};
        allCollections_ = library ? library->allCollections() : std::vector<std::string>{};
        labelsOf_ = map;
    }
    fillLabels(tagChips_, item_.tags, allTags_, true);
    fillLabels(collectionChips_, item_.collections, allCollections_, false);
    fillFiles();
    // The boxes made anew come where they lie, not after the rest of the page.
    tavrixTabInLayoutOrder(content_);
    if (shown) content_->show();
    // Another item replaces the remembered position with its own, 0 from setItem(). This comes
    // after the page is shown again and before the place is restored.
    if (scrollTo) kept.moveTo(*scrollTo);
    kept.restore();
}

// The star is remade on each refresh because both its picture and the state it asks for are fixed
// at creation.
void ToneItemDetail::fillHeader() {
    clear(header_);
    auto* row = new QHBoxLayout;
    row->addWidget(new ToneKindBadge(item_.kind, content_));
    row->addStretch(1);
    row->addWidget(starButton(controller_, item_, content_));
    header_->addLayout(row);
}

// Rebuilds the middle of the page from item_: file name, verdict, use box, compare button, report,
// technical data and author's data. Everything is made anew except the label and value rows, which
// are collected in `spare` and handed out again by keyValue().
void ToneItemDetail::fillBody() {
    // A row of data whose label comes back keeps its widgets, measured and styled: only its value
    // changes.
    std::vector<ToneKeyValue*> spare;
    // Runs first because it fills `spare`. The predicate both collects a row and reports that it
    // must survive; the rows stay hidden children of the page until they are placed again or
    // deleted at the end.
    clear(body_, [&spare](QWidget* w) {
        auto* row = dynamic_cast<ToneKeyValue*>(w);
        if (row) spare.push_back(row);
        return row != nullptr;
    });
    const auto& p = TavrixTheme::dark().palette();
    const ToneAnalysis& a = item_.analysis;
    QWidget* parent = content_;
    auto keyValue = [&](const QString& label, const QString& value, ToneValueKind kind = ToneValueKind::text) {
        // Rows are matched by label and leave `spare` once used, so a label that occurs twice gets
        // two rows. `kind` reaches a row only at its creation, which means one label must not be
        // used with two different kinds.
        const auto again = std::find_if(spare.begin(), spare.end(), [&label](const ToneKeyValue* row) { return row->label() == label; });
        if (again == spare.end()) return body_->addWidget(new ToneKeyValue(label, value, parent, kind));
        ToneKeyValue* row = *again;
        spare.erase(again);
        row->setValue(value);
        body_->addWidget(row);
        // clear() hid the row when it took it out of the layout.
        row->show();
    };

    if (item_.displayName != item_.originalFileName) {
        auto* original = wrapped(QString(), parent, 12, toneGrey());
        tavrixSetBreakableText(original, QStringLiteral("Arquivo: ") + q(item_.originalFileName));
        body_->addWidget(original);
    }

    // Two short rows rather than one that could outgrow a narrow pane.
    auto* pillRow = new QHBoxLayout;
    pillRow->addWidget(new ToneStatusPill(a.compatibility(), false, parent));
    pillRow->addStretch(1);
    body_->addLayout(pillRow);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    switch (a.verification) {
    case ToneVerificationLevel::engine:
        chips->addWidget(toneChip(TavrixStatusIcon::checkCircle, toneGrey(), QStringLiteral("Testado no motor real"), parent));
        break;
    case ToneVerificationLevel::structure:
        chips->addWidget(toneChip(TavrixStatusIcon::infoOutline, toneGrey(), QStringLiteral("Estrutura conferida"), parent));
        break;
    case ToneVerificationLevel::none:
        chips->addWidget(toneChip(TavrixStatusIcon::infoOutline, toneGrey(), QStringLiteral("Não foi possível ler"), parent));
        break;
    }
    if (item_.fileStatus != ToneItemFileStatus::ok)
        chips->addWidget(toneChip(TavrixStatusIcon::warning, toneRed(),
                                  item_.fileStatus == ToneItemFileStatus::missing ? QStringLiteral("Cópia não encontrada")
                                                                                  : QStringLiteral("Cópia alterada fora da TAVRIX"),
                                  parent));
    chips->addStretch(1);
    body_->addLayout(chips);

    // Use in the sound.
    const bool ok = item_.fileStatus == ToneItemFileStatus::ok;
    const auto verdict = a.compatibility();
    if (item_.kind == ToneFileKind::impulseResponse) {
        // An impulse response needs three things: a converted copy for the engine, an intact
        // stored file and a verdict other than incompatible. Unlike a model below, it is not
        // required to have been tested in the engine.
        const bool ready = item_.conversion && ok && verdict != ToneCompatibility::incompatible;
        auto* frame = box(ready, parent);
        auto* column = new QVBoxLayout(frame);
        auto* first = new QHBoxLayout;
        first->addWidget(toneIcon(ready ? TavrixStatusIcon::speaker : TavrixStatusIcon::block, ready ? p.primary : toneGrey(), 18, frame),
                         0, Qt::AlignTop);
        // The reasons are tried in order, and a missing conversion wins over the rest. An item
        // with a conversion but a missing file gets the last, general text, and the warning chip
        // above names the file problem.
        first->addWidget(wrapped(ready ? QStringLiteral("Pronto para tocar. No LIVE: Setup > Gabinete > MINHA BIBLIOTECA.")
                                 : !item_.conversion
                                     ? QStringLiteral("Sem cópia para o motor: este IR não pode ser usado no som.")
                                     : QStringLiteral("Indisponível no som enquanto houver um problema no relatório abaixo."),
                                 frame),
                         1);
        column->addLayout(first);
        // Shown whenever a conversion exists, even if the item is not ready, so the changes made
        // to the copy can still be read.
        if (item_.conversion) {
            column->addWidget(wrapped(QStringLiteral("Cópia para o motor (o seu arquivo não muda):"), frame, 12, toneGrey()));
            column->addWidget(wrapped(QStringLiteral("· Mono, float 32 bits, 48 kHz."), frame, 12));
            for (const auto& step : item_.conversion->steps) column->addWidget(wrapped(QStringLiteral("· ") + q(step), frame, 12));
        }
        if (ready) {
            auto* play = playButton(QStringLiteral("Ouvir agora no gabinete"), frame);
            // The item is read at the moment of the click, so the controller gets item_ as it is
            // then and not a copy from when the button was made.
            connect(play, &QPushButton::clicked, this, [this] {
                if (controller_) controller_->useIrNow(item_);
            });
            column->addWidget(play, 0, Qt::AlignLeft);
        }
        body_->addWidget(frame);
    } else {
        // Stricter than for an impulse response: the model must have passed through the engine,
        // and just the two compatible verdicts count. Any other verdict blocks it, not merely the
        // incompatible one.
        const bool ready = ok && a.verification == ToneVerificationLevel::engine &&
                           (verdict == ToneCompatibility::compatible || verdict == ToneCompatibility::compatibleWithLimits);
        auto* frame = box(ready, parent);
        auto* column = new QVBoxLayout(frame);
        auto* first = new QHBoxLayout;
        first->addWidget(toneIcon(ready ? TavrixStatusIcon::chip : TavrixStatusIcon::block, ready ? p.primary : toneGrey(), 18, frame), 0,
                         Qt::AlignTop);
        // One reason is given, the most basic first: an unusable file hides the fact that it is
        // untested, and that hides problems in the report. For a file that is both missing and
        // untested, the text speaks of the stored copy.
        first->addWidget(wrapped(ready ? QStringLiteral("Pronto para tocar. No LIVE: Setup > Amplifier > MINHA BIBLIOTECA.")
                                 : !ok ? QStringLiteral("A cópia guardada não está disponível.")
                                 : a.verification != ToneVerificationLevel::engine
                                     ? QStringLiteral("Ainda não foi testado no motor real. Use \"Analisar de novo\".")
                                     : QStringLiteral("Indisponível no som enquanto houver um problema no relatório abaixo."),
                                 frame),
                         1);
        column->addLayout(first);
        if (ready) {
            // Three answers, not two: yes, no, and unknown. A missing model block and a file that
            // says nothing both end as unknown, which has its own text below instead of being
            // taken for a no.
            const auto cabinet = a.nam ? a.nam->includesCabinet : std::nullopt;
            column->addWidget(wrapped(
                QStringLiteral("· ") +
                    (!cabinet   ? QStringLiteral("O arquivo não diz se inclui gabinete: o gabinete da TAVRIX fica ligado. Ouça com e sem.")
                     : *cabinet ? QStringLiteral("A captura já inclui gabinete: o gabinete da TAVRIX é desligado com este amp.")
                                : QStringLiteral("Captura só do amp: use com um gabinete (IR).")),
                frame, 12));
            column->addWidget(wrapped(QStringLiteral("· Toca como foi capturado (sem os ajustes de timbre dos amps de fábrica). "
                                                     "Nível pelo volume informado no arquivo."),
                                      frame, 12));
            column->addWidget(wrapped(QStringLiteral("· Knob GAIN do amp: funciona, mas sem a compensação de volume medida dos "
                                                     "amps de fábrica (também muda o volume)."),
                                      frame, 12));
            auto* play = playButton(QStringLiteral("Ouvir agora no amplificador"), frame);
            connect(play, &QPushButton::clicked, this, [this] {
                if (controller_) controller_->useNamNow(item_);
            });
            column->addWidget(play, 0, Qt::AlignLeft);
        }
        body_->addWidget(frame);
    }

    // Compare.
    if (controller_ && ToneLibraryController::abUsable(item_)) {
        // The caller's answer is preferred when there is one; the controller is asked to gather
        // candidates only without it.
        const bool others = othersToCompare_ ? *othersToCompare_ : !controller_->abCandidates(item_).empty();
        // The label wraps inside the button, so the long form fits the narrow pane.
        auto* compare = toneOutlinedButton(QString(), parent);
        auto* inside = new QHBoxLayout(compare);
        inside->setContentsMargins(12, 6, 12, 6);
        const QColor ink = others && !controller_->abSession() ? TavrixTheme::dark().palette().mainText : toneGrey();
        auto* mark = new QLabel(compare);
        mark->setPixmap(tavrixActionIconPixmap(TavrixActionIcon::compare, ink, 18, devicePixelRatioF()));
        // The picture and the caption lie on top of the button and would catch the clicks meant
        // for it, so both let the mouse through.
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        inside->addWidget(mark, 0, Qt::AlignVCenter);
        auto* caption = tonePlainLabel(others ? QStringLiteral("Comparar A/B com nível igualado")
                                              : QStringLiteral("Comparar A/B (sem outro item para comparar)"),
                                       compare, 13, ink, true);
        caption->setWordWrap(true);
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        inside->addWidget(caption, 1);
        compare->setMinimumHeight(36);
        compare->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        compare->setObjectName(QStringLiteral("toneCompareButton"));
        compare->setAccessibleName(others ? QStringLiteral("Comparar A/B com nível igualado")
                                          : QStringLiteral("Comparar A/B (sem outro item para comparar)"));
        if (!others) compare->setToolTip(QStringLiteral("Importe outro item do mesmo tipo para comparar."));
        // The button stays visible but disabled when there is nothing to compare with or a
        // comparison is already open. The session is read while building, so a session that starts
        // or ends shows here at the next refresh.
        compare->setEnabled(others && !controller_->abSession());
        connect(compare, &QPushButton::clicked, this, [this] {
            if (controller_) controller_->openCompare(item_);
        });
        body_->addWidget(compare);
    }

    // Report.
    QWidget* trailing = nullptr;
    // While this item is being analysed, the button gives way to a progress bar, so a second
    // analysis cannot be requested from here. The range 0 to 0 makes Qt draw a busy bar without a
    // percentage.
    if (controller_ && controller_->reanalyzing().count(item_.id)) {
        auto* ring = new QProgressBar(parent);
        ring->setRange(0, 0);
        ring->setTextVisible(false);
        ring->setFixedSize(60, 6);
        ring->setAccessibleName(QStringLiteral("Analisando"));
        trailing = ring;
    } else {
        auto* again = toneTextButton(QStringLiteral("Analisar de novo"), parent);
        again->setAccessibleName(QStringLiteral("Analisar de novo"));
        again->setIcon(tavrixActionIcon(TavrixActionIcon::refresh, toneAccent(), 16));
        again->setIconSize(QSize(16, 16));
        connect(again, &QPushButton::clicked, this, [this] {
            if (controller_) controller_->reanalyze(item_.id);
        });
        trailing = again;
    }
    body_->addWidget(new ToneSectionTitle(QStringLiteral("RELATÓRIO DE COMPATIBILIDADE"), trailing, parent));
    // The order of this table is the order on the page, the most serious first. A finding is shown
    // only if its severity is listed here, so a new severity needs a row. The titles are UTF-8
    // literals, decoded where they are used.
    const std::pair<ToneFindingSeverity, const char*> groups[] = {{ToneFindingSeverity::blocking, "Impede o uso"},
                                                                 {ToneFindingSeverity::limitation, "Limitações"},
                                                                 {ToneFindingSeverity::unverifiable, "A confirmar"},
                                                                 {ToneFindingSeverity::info, "Informações"}};
    for (const auto& [severity, title] : groups) {
        bool any = false;
        for (const auto& f : a.findings) {
            if (f.severity != severity) continue;
            // The title is added with the first finding of its group, so a group without findings
            // leaves no empty heading.
            if (!any) body_->addWidget(tonePlainLabel(QString::fromUtf8(title), parent, 13, toneSeverityColor(severity), true));
            any = true;
            body_->addWidget(new ToneFindingTile(f, parent));
        }
    }
    // Depends on the findings alone: checks still pending are listed below even when this line is
    // shown.
    if (a.findings.empty()) body_->addWidget(tonePlainLabel(QStringLiteral("Nenhum aviso."), parent, 13, toneGrey()));
    for (const auto& check : a.pendingChecks) {
        auto* row = new QHBoxLayout;
        row->addWidget(toneIcon(TavrixStatusIcon::help, toneGrey(), 14, parent), 0, Qt::AlignTop);
        row->addWidget(wrapped(q(check), parent, 12), 1);
        body_->addLayout(row);
    }

    // Technical data.
    std::vector<std::pair<QString, QString>> rows;
    if (a.ir) {
        const auto& ir = *a.ir;
        rows.emplace_back(QStringLiteral("Formato"), q(ir.formatLabel));
        rows.emplace_back(QStringLiteral("Taxa"), ToneUi::khz(static_cast<double>(ir.sampleRate)));
        rows.emplace_back(QStringLiteral("Canais"), ToneUi::channels(ir.channels));
        rows.emplace_back(QStringLiteral("Duração"), fixed(ir.durationMs(), 1) + QStringLiteral(" ms (") +
                                                         QString::number(ir.frames) + QStringLiteral(" amostras)"));
        // A file of pure silence has no finite level in decibels, since the logarithm of zero is
        // minus infinity; the word for silence is shown instead of a number.
        rows.emplace_back(QStringLiteral("Pico"), std::isfinite(ir.peakDbfs) ? fixed(ir.peakDbfs, 1) + QStringLiteral(" dBFS")
                                                                             : QStringLiteral("silêncio"));
        rows.emplace_back(QStringLiteral("Silêncio no início"), fixed(ir.leadingSilenceMs, 2) + QStringLiteral(" ms"));
        if (ir.energyBeyondLimitPercent > 0)
            rows.emplace_back(QStringLiteral("Energia após 170 ms"), fixed(ir.energyBeyondLimitPercent, 2) + QStringLiteral("%"));
    }
    if (a.nam) {
        const auto& nam = *a.nam;
        rows.emplace_back(QStringLiteral("Tipo de modelo"), ToneUi::archLabel(nam));
        rows.emplace_back(QStringLiteral("Estrutura"), q(nam.configSummary));
        rows.emplace_back(QStringLiteral("Versão do formato"), nam.version ? q(*nam.version) : QStringLiteral("não informada"));
        rows.emplace_back(QStringLiteral("Taxa"), nam.sampleRate ? ToneUi::khz(*nam.sampleRate) : QStringLiteral("não informada"));
        rows.emplace_back(QStringLiteral("Pesos"), QString::number(nam.weightCount));
        rows.emplace_back(QStringLiteral("Inclui gabinete"), !nam.includesCabinet  ? QStringLiteral("Não informado")
                                                             : *nam.includesCabinet ? QStringLiteral("Sim")
                                                                                    : QStringLiteral("Não (use um IR)"));
    }
    // Engine measurements belong to the same section, so they bring up its title even when there
    // are no rows from the file.
    if (!rows.empty() || a.probe) {
        body_->addWidget(new ToneSectionTitle(QStringLiteral("DADOS TÉCNICOS"), nullptr, parent));
        for (const auto& [label, value] : rows) keyValue(label, value);
    }
    if (a.probe) {
        const auto& m = *a.probe;
        body_->addWidget(tonePlainLabel(QStringLiteral("Medido no motor (neste computador)"), parent, 12, toneGrey(), true));
        keyValue(QStringLiteral("CPU"), fixed(m.realtimePercent, 1) + QStringLiteral("% de um núcleo"));
        keyValue(QStringLiteral("Tempo de carga"), fixed(m.loadMs, 0) + QStringLiteral(" ms"));
        // These three measurements are optional, and one that was not taken has no row at all, so
        // it cannot be mistaken for a measured zero.
        if (m.pluckPeakDbfs)
            keyValue(QStringLiteral("Pico com palhetada"), fixed(*m.pluckPeakDbfs, 1) + QStringLiteral(" dBFS"));
        if (m.silencePeakDbfs)
            keyValue(QStringLiteral("Som sem tocar"), fixed(*m.silencePeakDbfs, 1) + QStringLiteral(" dBFS"));
        if (m.inharmonicDb)
            keyValue(QStringLiteral("Inarmônico"), fixed(*m.inharmonicDb, 1) + QStringLiteral(" dB"));
        keyValue(QStringLiteral("Ajuste de nível"), fixed(m.recommendedOutputDb, 1) + QStringLiteral(" dB"));
    }

    // Author's data: what the model file itself says.
    if (item_.kind == ToneFileKind::nam && a.nam) {
        const auto& m = a.nam->metadata;
        body_->addWidget(new ToneSectionTitle(QStringLiteral("DADOS DO ARQUIVO (INFORMADOS PELO AUTOR)"), nullptr, parent));
        std::vector<std::pair<QString, QString>> author;
        // Fields the author left out are skipped, so an empty `author` means the file carries none
        // of them and the line below says so.
        auto text = [&](const char* label, const std::optional<std::string>& v) {
            if (v) author.emplace_back(QString::fromUtf8(label), q(*v));
        };
        text("Nome", m.name);
        text("Capturado por", m.modeledBy);
        text("Equipamento", m.gearMake);
        text("Modelo", m.gearModel);
        text("Tipo de captura", m.gearType);
        text("Timbre", m.toneType);
        if (m.loudness) author.emplace_back(QStringLiteral("Volume medido"), fixed(*m.loudness, 1) + QStringLiteral(" dB"));
        if (m.inputLevelDbu)
            author.emplace_back(QStringLiteral("Entrada calibrada"), fixed(*m.inputLevelDbu, 1) + QStringLiteral(" dBu"));
        text("Data", m.date);
        if (author.empty()) body_->addWidget(tonePlainLabel(QStringLiteral("O arquivo não traz informações do autor."), parent, 13, toneGrey()));
        // What the author typed: names, often without a blank.
        for (const auto& [label, value] : author) keyValue(label, value, ToneValueKind::name);
    }
    // Rows whose label did not come back, for instance after switching from a model to an impulse
    // response. This must stay after the last keyValue() call, or a row could be reused and
    // deleted at once.
    for (ToneKeyValue* row : spare) row->deleteLater();
}

// Lays out the item's own labels first, whose click removes them, then the suggestions, whose
// click adds them. `tags` picks which pair of controller calls the chips use.
void ToneItemDetail::fillLabels(QVBoxLayout* target, const std::vector<std::string>& own, const std::vector<std::string>& all,
                                bool tags) {
    clear(target);
    const auto& p = TavrixTheme::dark().palette();
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    int inRow = 0;
    auto place = [&](QWidget* w) {
        // A row is closed when a fifth chip arrives, not when the fourth is placed, so exactly
        // four chips make one row. Three own labels and three suggestions give rows of four and
        // two.
        if (inRow == 4) {
            row->addStretch(1);
            target->addLayout(row);
            row = new QHBoxLayout;
            row->setSpacing(6);
            inRow = 0;
        }
        row->addWidget(w);
        ++inRow;
    };
    for (const auto& label : own) {
        auto* chip = new QPushButton(q(label), content_);
        chip->setAccessibleName(QStringLiteral("Remover ") + q(label));
        // The cross goes after the label, where a chip's remove mark belongs.
        chip->setLayoutDirection(Qt::RightToLeft);
        chip->setIcon(tavrixActionIcon(TavrixActionIcon::close, p.secondaryText, 12));
        chip->setIconSize(QSize(12, 12));
        chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 9px; padding: 3px 10px; }")
                                .arg(p.mainText.name(), tavrixCssRgba(p.primary, 0.15), tavrixCssRgba(p.primary, 0.5)));
        // The handler keeps its own copy of the label: `own` refers to the lists inside item_,
        // which setItem() may replace while the chip still exists.
        const std::string value = label;
        connect(chip, &QPushButton::clicked, this, [this, value, tags] {
            if (!controller_) return;
            if (tags) controller_->removeTag(item_.id, value);
            else controller_->removeFromCollection(item_.id, value);
        });
        place(chip);
    }
    for (const auto& label : suggestions(own, all)) {
        auto* chip = new QPushButton(QStringLiteral("+ ") + q(label), content_);
        chip->setObjectName(QStringLiteral("toneSuggestion"));
        chip->setAccessibleName(QStringLiteral("+ ") + q(label));
        chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px dashed %2; border-radius: 9px; padding: 3px 10px; }")
                                .arg(p.secondaryText.name(), tavrixCssRgba(p.secondaryText, 0.5)));
        const std::string value = label;
        connect(chip, &QPushButton::clicked, this, [this, value, tags] {
            if (!controller_) return;
            if (tags) controller_->addTag(item_.id, value);
            else controller_->addToCollection(item_.id, value);
        });
        place(chip);
    }
    // The row in progress is not in the layout yet, so it is added here. The stretch keeps its
    // chips to the left; without any label the row holds nothing else.
    row->addStretch(1);
    target->addLayout(row);
}

// Called once, from the constructor. It creates the path boxes, the data rows and the remove
// button without values; fillFiles() fills them on every refresh, which keeps a selection in a
// path alive between refreshes.
void ToneItemDetail::buildFiles() {
    QWidget* parent = content_;
    files_->addWidget(new ToneSectionTitle(QStringLiteral("ONDE ESTÁ"), nullptr, parent));
    auto pathBox = [&](PathBox& target, const QString& title) {
        auto* frame = box(false, parent, QStringLiteral("tonePathBox"));
        auto* column = new QVBoxLayout(frame);
        auto* top = new QHBoxLayout;
        top->addWidget(tonePlainLabel(title, frame, 12, toneGrey(), true), 1);
        target.folder = toneTextButton(QStringLiteral("Mostrar na pasta"), frame);
        target.folder->setToolTip(QStringLiteral("Mostrar na pasta"));
        // Both boxes have one: a screen reader tells them apart by their box.
        target.folder->setAccessibleName(QStringLiteral("Mostrar na pasta: ") + title);
        // `target` is one of the members source_ and stored_, so the reference stays valid as long
        // as the detail does. The path is read at the click and is thus the one fillFiles() set
        // last.
        connect(target.folder, &QPushButton::clicked, this, [this, &target] {
            if (controller_) controller_->reveal(target.path);
        });
        top->addWidget(target.folder);
        column->addLayout(top);
        // A path has no blanks to wrap at: it breaks anywhere, and copies as it is.
        auto* value = new QTextEdit(frame);
        value->setObjectName(QStringLiteral("tonePathText"));
        value->setAccessibleName(title);
        value->setReadOnly(true);
        value->setFrameShape(QFrame::NoFrame);
        value->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        value->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        value->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        value->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: %1; font-size: 12px; border: none; }")
                                 .arg(TavrixTheme::dark().palette().mainText.name()));
        value->document()->setDocumentMargin(0);
        // Starts at the height of one line. From then on the box follows the wrapped text, because
        // its own scroll bars are off and anything beyond its height could not be reached.
        value->setFixedHeight(value->fontMetrics().lineSpacing() + 4);
        // The document reports a new size when the text changes or wraps differently at another
        // width. The height is rounded up and gets 2 px more: a document 31.2 px high gives a box
        // of 34 px.
        connect(value->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, value,
                [value](const QSizeF& size) { value->setFixedHeight(static_cast<int>(std::ceil(size.height())) + 2); });
        column->addWidget(value);
        target.value = value;
        target.note = wrapped(QString(), frame, 11, toneGrey());
        column->addWidget(target.note);
        files_->addWidget(frame);
    };
    pathBox(source_, QStringLiteral("Arquivo original (seu)"));
    pathBox(stored_, QStringLiteral("Cópia na biblioteca"));
    imported_ = new ToneKeyValue(QStringLiteral("Importado em"), QString(), parent);
    size_ = new ToneKeyValue(QStringLiteral("Tamanho"), QString(), parent);
    sha_ = new ToneKeyValue(QStringLiteral("SHA-256"), QString(), parent);
    files_->addWidget(imported_);
    files_->addWidget(size_);
    files_->addWidget(sha_);

    auto* remove = toneTextButton(QStringLiteral("Remover da biblioteca"), parent, toneRed());
    remove->setAccessibleName(QStringLiteral("Remover da biblioteca"));
    remove->setObjectName(QStringLiteral("toneRemoveButton"));
    connect(remove, &QPushButton::clicked, this, &ToneItemDetail::askRemove);
    files_->addWidget(remove, 0, Qt::AlignLeft);
}

// Updates the boxes made by buildFiles() in place. Whether the original still exists is looked up
// on disk at each call, while the state of the stored copy comes from item_.fileStatus.
void ToneItemDetail::fillFiles() {
    auto show = [](PathBox& target, const QString& path, const QString& note, bool revealable) {
        target.path = path;
        // Setting the text again, even the same one, would drop the reader's selection, so an
        // unchanged path is left alone.
        if (target.value->toPlainText() != path) target.value->setPlainText(path);
        target.note->setText(note);
        target.folder->setVisible(revealable);
    };
    const QString source = q(item_.sourcePath);
    // An unrecorded path counts as not there. That also hides the folder button, so the
    // placeholder text put into `path` below is never sent to reveal().
    const bool sourceThere = !source.isEmpty() && QFileInfo::exists(source);
    show(source_, source.isEmpty() ? QStringLiteral("não registrado") : source,
         sourceThere ? QStringLiteral("Nunca é alterado pela TAVRIX.")
                     : QStringLiteral("Não está mais neste lugar. A biblioteca usa a cópia abaixo."),
         sourceThere);
    const auto library = controller_ ? controller_->library() : nullptr;
    // An altered copy still has a place on disk and keeps its folder button; only a missing one
    // loses it.
    show(stored_, library ? library->storedPath(item_) : QString(),
         item_.fileStatus == ToneItemFileStatus::ok        ? QStringLiteral("Cópia íntegra")
         : item_.fileStatus == ToneItemFileStatus::missing ? QStringLiteral("Cópia não encontrada")
                                                           : QStringLiteral("Cópia alterada fora da TAVRIX"),
         item_.fileStatus != ToneItemFileStatus::missing);
    imported_->setValue(ToneUi::date(item_.importedAt));
    size_->setValue(ToneUi::size(item_.sizeBytes));
    // The id is what is shown as the SHA-256, cut to its first 16 characters and followed by an
    // ellipsis. A shorter id is shown whole, since substr() takes what there is.
    sha_->setValue(q(item_.id.substr(0, 16)) + QChar(0x2026));
}

// Asks before removing. The dialog is a child of the detail and deletes itself when closed, so it
// needs no member and goes away with the detail if that is destroyed first.
void ToneItemDetail::askRemove() {
    const auto& p = TavrixTheme::dark().palette();
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("toneRemoveDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = QStringLiteral("Remover \"") + q(item_.displayName) + QStringLiteral("\"?");
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(p.surface.name()));
    dialog->setMinimumWidth(420);
    auto* column = new QVBoxLayout(dialog);
    auto* heading = tonePlainLabel(QString(), dialog, 18, p.mainText, true);
    tavrixSetBreakableText(heading, title);
    column->addWidget(heading);
    column->addWidget(wrapped(QStringLiteral("Ele sai da biblioteca. A cópia vai para a pasta \"removidos\" (dá para recuperar) "
                                             "e o seu arquivo original não é tocado."),
                              dialog));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = toneTextButton(QStringLiteral("Cancelar"), dialog);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* confirm = new QPushButton(QStringLiteral("Remover"), dialog);
    confirm->setAccessibleName(QStringLiteral("Remover"));
    confirm->setObjectName(QStringLiteral("toneRemoveConfirm"));
    confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; padding: 8px 16px; font-weight: 700; }")
                               .arg(toneRed().name()));
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    // open() returns at once, and setItem() may bring another item while the question is still on
    // screen. The id is copied here so that a yes removes the item named in the title, not the one
    // shown by then.
    const std::string id = item_.id;
    connect(dialog, &QDialog::accepted, this, [controller = controller_, id] {
        if (controller) controller->remove(id);
    });
    dialog->open();
}

}  // namespace tavrix
