/*
 * Builds the dialogs for sharing sounds as packs: a preview before an import, a result after it,
 * an export form and a list of past imports. They share one frame, which stacks a heading, a
 * scrolling body and a button row, and works out its own height from what was put in. A subclass
 * constructor fills the body from the data it is given, adds the buttons and calls fitHeight()
 * last. The buttons store an answer in the dialog and end it, and the caller reads that answer
 * once the dialog has closed. Importing, saving and undoing are left to the caller or to the
 * callbacks passed in.
 */
#include "page_kit/tavrix_pack_dialogs.h"

#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_dialog_panel.h"
#include "design_system/tavrix_list_rows.h"
#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_theme.h"
#include "features/tone_pack/domain/tavrix_pack_rules.h"
#include "l10n/tavrix_count_text.h"
#include "page_kit/tavrix_pack_snack_bar.h"

#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrix {

namespace {

// The warning and "goes inside" colours of the pack dialogs; the theme has no role for them.
const QColor kPackDialogAmber(0xFF, 0xB3, 0x00);
const QColor kPackDialogGreen(0x66, 0xBB, 0x6A);
// The room a shown vertical scroll bar takes from the body.
constexpr int kPackDialogScrollBar = 12;

QString packDialogText(const std::string& text) { return QString::fromStdString(text); }

// Joins the names with commas for one sentence; an empty list gives an empty text, so callers test
// the list before they write the sentence around it.
QString packDialogNames(const std::vector<TavrixPackResource>& resources) {
    QStringList names;
    for (const auto& resource : resources) names << packDialogText(resource.displayName);
    return names.join(QStringLiteral(", "));
}

// `other` leaves the switch for the last return, which also answers for a value outside the enum,
// so a text always comes back.
QString packDialogPlatform(TavrixPackPlatform platform) {
    switch (platform) {
    case TavrixPackPlatform::windows: return QStringLiteral("Windows");
    case TavrixPackPlatform::android: return QStringLiteral("Android");
    case TavrixPackPlatform::other: break;
    }
    return QStringLiteral("outro aparelho");
}

}  // namespace

// Lays out the three parts. The margins and gaps set here (24 at each side, 20 above, 16 below, 12
// between parts) are repeated as plain numbers in addLine() and fitHeight(), so a change here must
// be carried over to both.
TavrixPackDialogFrame::TavrixPackDialogFrame(const QString& title, int width, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    setFixedWidth(width);
    setObjectName(QStringLiteral("tavrixPackDialog"));
    setStyleSheet(tavrixDialogPanelStyle(objectName()));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    auto* heading = heading_ = new TavrixElidedLabel(this);
    heading->setWholeText(title);
    TavrixTheme::setTextRole(heading, TavrixTextRole::headlineMedium);
    outer->addWidget(heading);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // There is no sideways scrolling, so whatever is wider than the body would be cut off;
    // addLine() breaks long words for that reason.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    content_ = new QWidget(scroll);
    body_ = new QVBoxLayout(content_);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(6);
    // This stretch stays the last item of the body and keeps the lines at the top. New widgets go
    // in at count() - 1, just before it, and clearBody() stops when it alone is left.
    body_->addStretch(1);
    scroll->setWidget(content_);
    outer->addWidget(scroll, 1);
    buttons_ = new QWidget(this);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    outer->addWidget(buttons_);
}

// The label is polished before it is measured, because bold or the 12 px size changes how wide a
// word is. The text is therefore set last, after the role, the style sheet and the insertion into
// the body.
QLabel* TavrixPackDialogFrame::addLine(const QString& text, const QColor& color, bool bold, bool smallItalic) {
    auto* label = new QLabel(content_);
    label->setTextFormat(Qt::PlainText);
    // The accessible name takes the text as given, before the breaks for long words are worked
    // out.
    label->setAccessibleName(text);
    label->setWordWrap(true);
    TavrixTheme::setTextRole(label, TavrixTextRole::bodyMedium);
    QString style = QStringLiteral("color: %1;").arg(color.name());
    if (bold) style += QStringLiteral(" font-weight: bold;");
    if (smallItalic) style += QStringLiteral(" font-style: italic; font-size: 12px;");
    label->setStyleSheet(style);
    body_->insertWidget(body_->count() - 1, label);
    // The body's width less a scroll bar's, in the font the style sheet gives.
    label->ensurePolished();
    // 48 is the two side margins. In a dialog 480 wide the limit is 480 - 48 - 12 = 420, so the
    // text still fits when the vertical scroll bar appears.
    label->setText(tavrixBreakWiderThan(text, label->fontMetrics(), width() - 48 - kPackDialogScrollBar));
    tavrixCopyUnbroken(label);
    return label;
}

// Changes the visible heading alone; the window title and the accessible name keep the whole title
// given to the constructor.
void TavrixPackDialogFrame::nameHeading(const QString& frame, const QString& name) { heading_->setElidedName(frame, name); }

// `clicked` must hold a function, as it is called without a test. The connection has the dialog as
// its context, so it ends with the dialog.
QPushButton* TavrixPackDialogFrame::addButton(const QString& text, bool filled, std::function<void()> clicked) {
    const auto& p = TavrixTheme::dark().palette();
    auto* button = new QPushButton(text, buttons_);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(filled ? tavrixAccentFilledButtonStyle(p.primary) : tavrixAccentTextButtonStyle(p.primary));
    button->setMinimumHeight(40);
    // As the default button it also answers Return typed in one of the dialog's line edits.
    if (filled) button->setDefault(true);
    buttons_->layout()->addWidget(button);
    connect(button, &QPushButton::clicked, this, [clicked = std::move(clicked)] { clicked(); });
    return button;
}

// Takes items from the front until the closing stretch is left. takeAt() hands the layout item
// over, so it is deleted here, while its widget is a separate object with its own deletion.
void TavrixPackDialogFrame::clearBody() {
    while (body_->count() > 1) {
        QLayoutItem* item = body_->takeAt(0);
        // Deleted later and not at once, because rebuild() can get here from the click of a button
        // that sits in one of these very rows.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
}

// Works out the height from the fixed width, first settling how the buttons lie, since stacked
// buttons need more room. It can be called again whenever the body or the buttons change.
void TavrixPackDialogFrame::fitHeight() {
    ensurePolished();
    // Buttons that do not fit side by side are stacked, each at the right, in the same order.
    auto* row = static_cast<QBoxLayout*>(buttons_->layout());
    // Each button counts with one spacing, so the sum holds one gap more than the row has. In a
    // dialog 480 wide there is room for 432: buttons of 100, 200 and 100 give 424 and stay side by
    // side, while 100, 220 and 100 give 444 and are stacked.
    int total = 0;
    const auto buttons = buttons_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    for (QPushButton* button : buttons) total += button->sizeHint().width() + row->spacing();
    const bool stacked = total > width() - 48;
    row->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // The empty alignment undoes the right alignment of an earlier stacked layout when the buttons
    // go back to one row.
    for (QPushButton* button : buttons) row->setAlignment(button, stacked ? Qt::AlignRight : Qt::Alignment());
    // Applies the new direction now, so the button area's size hint read below belongs to it.
    buttons_->layout()->activate();
    const int inner = width() - 48;
    // Wrapped text grows taller as the width shrinks, so the height is asked for this width.
    // heightForWidth() gives -1 when nothing in the layout depends on the width, and the minimum
    // height then decides.
    const int content = std::max(content_->layout()->heightForWidth(inner), content_->layout()->minimumSize().height());
    // The sum follows the constructor: 20 and 16 for the outer margins, two gaps of 12 between the
    // three parts, the parts themselves and 8 more. The fixed share is 68.
    const int wanted = 20 + 16 + 2 * 12 + heading_->sizeHint().height() + content + buttons_->sizeHint().height() + 8;
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    // At most 80% of the usable screen height, so 1000 gives 800, or 720 when no screen is known.
    // Content beyond that scrolls in the body while the heading and buttons stay in view.
    const int most = screen ? screen->availableGeometry().height() * 8 / 10 : 720;
    resize(width(), std::min(most, wanted));
}

void TavrixPackDialogFrame::showEvent(QShowEvent* event) {
    fitHeight();
    QDialog::showEvent(event);
}

// Shows the plan from top to bottom: where the pack comes from, each sound with its level and
// warnings, then what happens to its files. The plan is read here and not kept, so the dialog does
// not follow later changes to it.
TavrixImportPreview::TavrixImportPreview(const TavrixPackImportPlan& plan, QWidget* parent)
    : TavrixPackDialogFrame(QStringLiteral("Importar \"%1\"").arg(packDialogText(plan.content.manifest.title)), 480,
                            parent) {
    nameHeading(QStringLiteral("Importar \"%1\""), packDialogText(plan.content.manifest.title));
    const auto& p = TavrixTheme::dark().palette();
    const auto& m = plan.content.manifest;
    // The platform is always named, the sender and the version when the pack has them. With
    // neither, the line is just "feito no Windows", for example.
    QStringList origin;
    if (!m.displayName.empty()) origin << QStringLiteral("De ") + packDialogText(m.displayName);
    origin << QStringLiteral("feito no ") + packDialogPlatform(m.platform);
    if (!m.version.empty()) origin << QStringLiteral("TAVRIX ") + packDialogText(m.version);
    addLine(origin.join(QStringLiteral(" · ")), p.secondaryText);
    if (!m.description.empty()) addLine(packDialogText(m.description), p.mainText);
    // Turns true as soon as one item has a level rule other than samePlatform. The button for the
    // original level is added only then; with samePlatform throughout there is one way to import.
    bool anyOther = false;
    for (const auto& item : plan.items) {
        addLine(QStringLiteral("• ") + item.name, p.mainText, true);
        addLine(packDialogText(item.level.describe()), p.secondaryText);
        for (const auto& warning : item.warnings) addLine(packDialogText(warning), kPackDialogAmber);
        anyOther = anyOther || item.level.rule != TavrixLevelRule::samePlatform;
    }
    if (!plan.toImport.empty()) {
        addLine(QStringLiteral("Entram na sua Biblioteca: %1 (testados neste aparelho antes de usar).")
                    .arg(packDialogNames(plan.toImport)),
                p.mainText);
    }
    if (!plan.present.empty()) addLine(QStringLiteral("Você já tem: %1.").arg(packDialogNames(plan.present)), p.mainText);
    if (!plan.missing.empty()) {
        addLine(QStringLiteral("Não vieram no pacote: %1.").arg(packDialogNames(plan.missing)), kPackDialogAmber);
    }
    // A credit is shown for files that are inside the pack and carry one; a file sent by name
    // alone is passed over.
    for (const auto& resource : m.resources) {
        if (resource.included && !resource.rights.credit.empty()) {
            addLine(QStringLiteral("Crédito: ") + packDialogText(resource.rights.credit), p.secondaryText);
        }
    }
    addLine(QStringLiteral("Nada que você já tem é substituído. O som que está tocando não muda."), p.secondaryText,
            false, true);
    // choice_ starts as `cancel` and this button leaves it so, as does closing the window or
    // pressing Escape.
    addButton(QStringLiteral("Cancelar"), false, [this] { reject(); });
    if (anyOther) {
        addButton(QStringLiteral("Importar com o volume original"), false, [this] {
            choice_ = TavrixImportPreviewChoice::importOriginalLevel;
            accept();
        });
    }
    addButton(QStringLiteral("Importar"), true, [this] {
        choice_ = TavrixImportPreviewChoice::importAsPlanned;
        accept();
    });
    fitHeight();
}

// Lists the names first, then where to find the sounds, and gathers the warnings of all items at
// the end.
TavrixImportResult::TavrixImportResult(const TavrixPackImportPlan& plan, QWidget* parent)
    : TavrixPackDialogFrame(QStringLiteral("Som importado"), 440, parent) {
    const auto& p = TavrixTheme::dark().palette();
    for (const auto& item : plan.items) addLine(QStringLiteral("• ") + item.name, p.mainText, true);
    addLine(QStringLiteral("Para tocar: LIVE > EDIT > MY PRESETS (ícone de pasta) e escolha o nome acima."), p.mainText);
    addLine(QStringLiteral("Também aparece em Perfil > Meus Timbres > Ver todos."), p.secondaryText);
    for (const auto& item : plan.items) {
        for (const auto& warning : item.warnings) addLine(packDialogText(warning), kPackDialogAmber);
    }
    // Records the wish and closes; the undo itself is the caller's work. Any other way of closing
    // leaves undo_ false and the import stands.
    addButton(QStringLiteral("Desfazer"), false, [this] {
        undo_ = true;
        accept();
    });
    addButton(QStringLiteral("OK"), true, [this] { accept(); });
    fitHeight();
}

// The position in this list is the index in the drop-down, and choose() turns the index back into
// a licence through it. The last entry is also the one a new row starts with, so an entry added
// after `unknown` would become the starting choice.
const std::vector<std::pair<TavrixPackLicense, QString>>& TavrixExportDialog::licenseLabels() {
    static const std::vector<std::pair<TavrixPackLicense, QString>> labels{
        {TavrixPackLicense::own, QStringLiteral("Feito por mim (captura/IR minha)")},
        {TavrixPackLicense::cc0, QStringLiteral("Livre (CC0)")},
        {TavrixPackLicense::ccBy, QStringLiteral("Livre com crédito (CC BY)")},
        {TavrixPackLicense::licensedRedistributable, QStringLiteral("O autor me deu permissão para enviar")},
        {TavrixPackLicense::personalUse, QStringLiteral("Comprado / só para uso pessoal")},
        {TavrixPackLicense::unknown, QStringLiteral("Não sei")},
    };
    return labels;
}

// Builds one row per library file under the two name fields. With an empty `files` there are no
// rows, and the answer has an empty rights map.
TavrixExportDialog::TavrixExportDialog(const QString& presetName, const std::vector<TavrixPackLibraryFile>& files,
                                       QWidget* parent, Save save)
    : TavrixPackDialogFrame(QStringLiteral("Exportar som"), 460, parent), save_(std::move(save)) {
    const auto& p = TavrixTheme::dark().palette();
    // Adds a caption and, under it, a line edit with the same accessible name. The edit is made
    // without a parent and gets one when the body's layout takes it in.
    const auto field = [&](const QString& label, const QString& text) {
        addLine(label, p.secondaryText);
        auto* edit = new QLineEdit(text);
        edit->setAccessibleName(label);
        body()->insertWidget(body()->count() - 1, edit);
        return edit;
    };
    title_ = field(QStringLiteral("Nome do som"), presetName);
    // The pack keeps this many letters of the title: the field takes no more, and says so.
    title_->setMaxLength(TavrixPackRules::kNameMax);
    titleCount_ = new QLabel;
    titleCount_->setObjectName(QStringLiteral("packExportNameCount"));
    titleCount_->setAlignment(Qt::AlignRight);
    titleCount_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(p.secondaryText.name()));
    body()->insertWidget(body()->count() - 1, titleCount_);
    const auto count = [this] {
        titleCount_->setText(QStringLiteral("%1/%2").arg(title_->text().size()).arg(TavrixPackRules::kNameMax));
        titleCount_->setAccessibleName(titleCount_->text());
    };
    // Setting the text and the limit happened before this connection, so count() is called once by
    // hand for the starting name. A name of 12 letters shows "12/" and the limit.
    connect(title_, &QLineEdit::textChanged, this, count);
    count();
    // Typing names the sound at once; Return saves it under that name.
    title_->setFocus();
    title_->selectAll();
    sender_ = field(QStringLiteral("Seu nome (opcional, aparece para quem recebe)"), QString());
    if (files.empty()) {
        addLine(QStringLiteral("Este preset usa só amp e gabinete da TAVRIX: vai inteiro e pequeno."), p.secondaryText);
    } else {
        addLine(QStringLiteral("Arquivos da sua Biblioteca neste preset. Só vão DENTRO do pacote os que você pode "
                               "enviar; os outros vão só pelo nome (quem tiver o mesmo arquivo usa o dele)."),
                p.secondaryText);
    }
    for (const auto& file : files) {
        auto row = std::make_unique<Row>();
        row->sha256 = file.sha256;
        row->box = new QWidget;
        auto* column = new QVBoxLayout(row->box);
        column->setContentsMargins(0, 8, 0, 0);
        column->setSpacing(4);
        auto* heading = new QLabel(row->box);
        heading->setTextFormat(Qt::PlainText);
        tavrixSetBreakableName(heading,
                               (file.type == TavrixPackResourceType::nam ? QStringLiteral("AMP (NAM)")
                                                                         : QStringLiteral("GABINETE (IR)")) +
                                   QStringLiteral(" · %1"),
                               packDialogText(file.displayName));
        heading->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(p.mainText.name()));
        column->addWidget(heading);
        row->combo = new TavrixComboBox(row->box);
        row->combo->setAccessibleName(QStringLiteral("Licença de ") + packDialogText(file.displayName));
        for (const auto& [license, label] : licenseLabels()) row->combo->addItem(label);
        // A file starts as "Não sei" and is handed over with that licence until the player picks
        // another.
        row->combo->setCurrentIndex(static_cast<int>(licenseLabels().size()) - 1);
        column->addWidget(row->combo);
        row->status = new QLabel(row->box);
        row->status->setTextFormat(Qt::PlainText);
        column->addWidget(row->status);
        body()->insertWidget(body()->count() - 1, row->box);
        // The row lives on the heap, so this pointer stays valid when it moves into rows_ and when
        // rows_ grows.
        Row* raw = row.get();
        // Connected after the starting index was set: choose() writes to the status label, which
        // did not exist yet at that point. The call below then fills the label for the starting
        // licence.
        connect(row->combo, &QComboBox::currentIndexChanged, this, [this, raw](int index) { choose(*raw, index); });
        choose(*raw, row->combo->currentIndex());
        rows_.push_back(std::move(row));
    }
    addButton(QStringLiteral("Cancelar"), false, [this] { reject(); });
    // Collects the fields into an answer at each click, so a second try after a cancelled save
    // uses what stands there now. The rights are keyed by SHA-256, which gives files with the same
    // content a single entry.
    addButton(QStringLiteral("Salvar arquivo"), true, [this] {
        TavrixExportChoice out{title_->text(), sender_->text(), {}};
        for (const auto& row : rows_) {
            out.rights[row->sha256] =
                TavrixPackRights{row->license, std::string(), row->credit ? row->credit->text().toStdString() : std::string(),
                                 std::string()};
        }
        // A false from save_ leaves the dialog open and choice_ empty; without a save_ the answer
        // is accepted directly.
        if (save_ && !save_(this, out)) return;
        choice_ = std::move(out);
        accept();
    });
    fitHeight();
}

// Brings one row in line with its drop-down: the licence, the line saying how the file goes, and
// the credit field. An index outside the list, such as the -1 of a drop-down with nothing
// selected, leaves the row as it was.
void TavrixExportDialog::choose(Row& row, int index) {
    const auto& labels = licenseLabels();
    if (index < 0 || index >= static_cast<int>(labels.size())) return;
    row.license = labels[static_cast<size_t>(index)].first;
    const auto& p = TavrixTheme::dark().palette();
    const bool travels = tavrixPackLicenseTravels(row.license);
    row.status->setText(travels ? QStringLiteral("Vai dentro do pacote.") : QStringLiteral("Vai só pelo nome."));
    row.status->setAccessibleName(row.status->text());
    row.status->setStyleSheet(QStringLiteral("color: %1;").arg((travels ? kPackDialogGreen : p.secondaryText).name()));
    const bool wantsCredit = row.license == TavrixPackLicense::ccBy;
    if (wantsCredit && !row.credit) {
        row.credit = new QLineEdit(row.box);
        row.credit->setPlaceholderText(QStringLiteral("Crédito do autor (obrigatório no CC BY)"));
        row.credit->setAccessibleName(QStringLiteral("Crédito do autor (obrigatório no CC BY)"));
        row.box->layout()->addWidget(row.credit);
    }
    // Under another licence the field is hidden, not deleted, so a credit already typed is there
    // again if the player returns to CC BY.
    if (row.credit) row.credit->setVisible(wantsCredit);
    // The credit field changes the height of the body, so the dialog is fitted again.
    fitHeight();
}

TavrixImportedPacksDialog::TavrixImportedPacksDialog(Records records, Undo undo, QWidget* parent)
    : TavrixPackDialogFrame(QStringLiteral("Sons importados"), 440, parent), records_(std::move(records)),
      undo_(std::move(undo)) {
    // Added once, outside rebuild(), because clearBody() leaves the buttons in place.
    addButton(QStringLiteral("Fechar"), true, [this] { accept(); });
    rebuild();
}

// Empties the body and asks records_ for the list again, so after an undo the rows show what is
// stored now. Without a records_ function the list counts as empty.
void TavrixImportedPacksDialog::rebuild() {
    clearBody();
    const auto& p = TavrixTheme::dark().palette();
    auto list = records_ ? records_() : std::vector<TavrixPackImportRecord>{};
    if (list.empty()) addLine(QStringLiteral("Nenhum som importado ainda."), p.secondaryText);
    // Goes from the end to the front: records A, B, C appear as C, B, A.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        // A copy, which the click handler below copies again, because `list` is gone when the
        // button is pressed.
        const TavrixPackImportRecord record = *it;
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 6, 0, 6);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        const auto label = [&](const QString& text, const QColor& color, bool bold) {
            auto* l = new QLabel(row);
            l->setTextFormat(Qt::PlainText);
            tavrixSetBreakableText(l, text);
            l->setStyleSheet(QStringLiteral("color: %1;%2").arg(color.name(), bold ? QStringLiteral(" font-weight: bold;") : QString()));
            texts->addWidget(l);
        };
        // The record holds microseconds and Qt wants milliseconds: 1500000 becomes 1500. The day
        // shown is that of the local time zone.
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(record.importedAt.microsSinceEpoch / 1000, Qt::LocalTime);
        const QString details =
            tavrixCountText(static_cast<long long>(record.presetIds.size()), QStringLiteral("preset"), QStringLiteral("presets")) +
            QStringLiteral(" · ") + when.toString(QStringLiteral("dd/MM/yyyy"));
        label(packDialogText(record.title), p.mainText, true);
        label(details, p.secondaryText, false);
        tavrixExposeRow(row, packDialogText(record.title), {details});
        line->addLayout(texts, 1);
        auto* undo = new QPushButton(QStringLiteral("Desfazer"), row);
        undo->setAccessibleName(QStringLiteral("Desfazer ") + packDialogText(record.title));
        undo->setStyleSheet(tavrixAccentTextButtonStyle(p.primary));
        line->addWidget(undo);
        // After a successful undo the rows are rebuilt and this button goes with them. undone_
        // then stays true, even if a later undo fails. A missing undo_ function is answered like a
        // failed one.
        connect(undo, &QPushButton::clicked, this, [this, record] {
            if (undo_ && undo_(record)) {
                undone_ = true;
                rebuild();
            } else {
                TavrixPackSnackBar::show(this, QStringLiteral("Não foi possível desfazer agora."), 5000);
            }
        });
        body()->insertWidget(body()->count() - 1, row);
    }
    fitHeight();
}

}  // namespace tavrix
