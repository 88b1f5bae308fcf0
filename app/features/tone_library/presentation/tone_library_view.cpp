/*
 * Draws the tone library page and keeps it in step with its controller. The constructor makes the
 * parts that stay: the bar, three body pages, the drop frame and the message label. User input
 * goes to the controller as a query, a selection, an import or a favourite, and its changed signal
 * comes back through onChange, which calls rebuild to refresh the bar, pick the body page and
 * refill the library. The search and list page is built when items first exist and again when the
 * pane count changes, so code must not hold on to its widgets across a rebuild.
 */
#include "features/tone_library/presentation/tone_library_view.h"

#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_accessible_list.h"
#include "design_system/tavrix_action_icons.h"
#include "design_system/tavrix_keyboard_focus.h"
#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_sheet.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_title_bar.h"
#include "features/tone_library/presentation/tone_ab_panel.h"
#include "features/tone_library/presentation/tone_import_panel.h"
#include "features/tone_library/presentation/tone_item_detail.h"
#include "features/tone_library/presentation/tone_library_list.h"
#include "features/tone_library/presentation/tone_library_sidebar.h"
#include "l10n/tavrix_count_text.h"
#include "page_kit/tone_display_kit.h"
#include "page_kit/tone_page_parts.h"

#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrix {

namespace {

// The system dialogs used where the caller gave no picker. A cancelled dialog returns an empty
// list or an empty string, which importFiles and importFolder take as "do nothing"; a replacement
// picker has to report a cancel the same way.
ToneLibraryPickers nativePickers() {
    return ToneLibraryPickers{
        [](QWidget* parent) {
            // Filters are case-sensitive on this system: both spellings of each extension.
            return QFileDialog::getOpenFileNames(parent, QStringLiteral("Escolha modelos NAM e IR"), QString(),
                                                 QStringLiteral("Modelos NAM e IR (*.nam *.NAM *.wav *.WAV)"));
        },
        [](QWidget* parent) { return QFileDialog::getExistingDirectory(parent, QStringLiteral("Escolha uma pasta com NAM e IR")); }};
}

// The short form shown on the sort button. The menu in buildWork has its own, longer labels, so a
// new sort needs an entry in both places.
QString sortName(ToneLibrarySort sort) {
    switch (sort) {
    case ToneLibrarySort::name: return QStringLiteral("Nome");
    case ToneLibrarySort::newest: return QStringLiteral("Recentes");
    case ToneLibrarySort::compatibility: return QStringLiteral("Compatibilidade");
    }
    // Reached only by a value outside the cases above, and the button then shows no text. With no
    // default in the switch, a compiler that checks enum switches can point at a sort left out.
    return {};
}

// An icon button with no text of its own, so the tip serves as the accessible name too; without it
// a screen reader would have nothing to say for the button.
QToolButton* barIcon(TavrixActionIcon icon, const QString& tip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    // The disabled look is drawn in the page's own grey, not left to the style.
    QIcon drawn = tavrixActionIcon(icon, TavrixTheme::dark().palette().mainText);
    QColor disabled = toneGrey();
    disabled.setAlphaF(0.5);
    // One pixmap for normal screens and one for double density, both filed under the disabled
    // mode. Qt picks them by itself when setEnabled(false) is called, so rebuildBar never has to
    // change the icon.
    for (qreal scale : {1.0, 2.0}) drawn.addPixmap(tavrixActionIconPixmap(icon, disabled, 24, scale), QIcon::Disabled);
    b->setIcon(drawn);
    b->setIconSize(QSize(24, 24));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setCursor(Qt::PointingHandCursor);
    // The menu indicator is hidden for the sake of the "more" button, which has a menu: otherwise
    // the style would draw an arrow beside its dots.
    b->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; padding: 4px; }"
                                    " QToolButton::menu-indicator { image: none; }"));
    return b;
}

}  // namespace

// The page is complete when this returns, even with a null controller: rebuild then does nothing
// and the stack stays on its first page, the opening one. The clone action may be empty as well,
// which leaves its button disabled once a library is open.
ToneLibraryView::ToneLibraryView(ToneLibraryController* controller, std::function<void()> cloneAction,
                                 ToneLibraryPickers pickers, QWidget* parent)
    : QWidget(parent), controller_(controller), cloneAction_(std::move(cloneAction)), pickers_(std::move(pickers)) {
    const auto& p = TavrixTheme::dark().palette();
    // Each picker falls back separately, so a caller may replace only the file picker and keep the
    // system's folder dialog. After this block both can be called without a check.
    if (!pickers_.files || !pickers_.folder) {
        const auto native = nativePickers();
        if (!pickers_.files) pickers_.files = native.files;
        if (!pickers_.folder) pickers_.folder = native.folder;
    }
    setObjectName(QStringLiteral("toneLibraryView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // App bar.
    const TavrixTitleBar titleBar = tavrixTitleBar(
        this, nullptr,
        {.kind = TavrixTitleBarKind::surface, .barName = QStringLiteral("toneLibraryBar"), .ownTitle = true});
    QWidget* bar = titleBar.bar;
    QHBoxLayout* barRow = titleBar.row;
    barRow->setSpacing(8);
    back_ = titleBar.back;
    title_ = tonePlainLabel(QStringLiteral("BIBLIOTECA DE TIMBRES"), bar, 18, p.mainText, true);
    title_->setObjectName(QStringLiteral("toneLibraryTitle"));
    title_->setMinimumWidth(60);
    // The title gives way first when the bar is narrow: its size hint is ignored, it takes the
    // width the buttons leave and can shrink to the 60 pixels set above. With the usual policy a
    // long title would widen the page's minimum instead.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    barRow->addWidget(title_, 1);
    counts_ = tonePlainLabel(QString(), bar, 13, toneGrey());
    counts_->setObjectName(QStringLiteral("toneLibraryCounts"));
    barRow->addWidget(counts_);
    barRow->addSpacing(8);
    // Both import actions exist twice, with a label and as an icon, wired to the same slots.
    // rebuildBar shows one pair or the other by the bar's width, so a new import button needs its
    // twin here and in the lists there.
    importFolder_ = toneOutlinedButton(QStringLiteral("Importar pasta"), bar);
    importFolderIcon_ = barIcon(TavrixActionIcon::folderAdd, QStringLiteral("Importar pasta"), bar);
    importFiles_ = toneFilledButton(QStringLiteral("Importar arquivos"), bar);
    importFiles_->setAccessibleName(QStringLiteral("Importar arquivos"));
    importFiles_->setIcon(tavrixActionIcon(TavrixActionIcon::add, p.onPrimary, 18));
    importFiles_->setIconSize(QSize(18, 18));
    importFilesIcon_ = barIcon(TavrixActionIcon::add, QStringLiteral("Importar arquivos"), bar);
    clone_ = toneOutlinedButton(QStringLiteral("Rararu rir"), bar, p.primary);
    more_ = barIcon(TavrixActionIcon::moreVertical, QStringLiteral("Mais opções"), bar);
    more_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(more_);
    // `this` is the context object, so the action stops working when the view goes. The library is
    // asked for at the time of the click, since there is none yet while it opens.
    menu->addAction(QStringLiteral("Abrir a pasta da biblioteca"), this, [this] {
        if (controller_ && controller_->library()) controller_->reveal(controller_->library()->rootPath());
    });
    menu->addAction(QStringLiteral("Conferir todos os arquivos guardados"), this, [this] {
        if (controller_) controller_->verifyIntegrity();
    });
    more_->setMenu(menu);
    for (QWidget* w : std::initializer_list<QWidget*>{importFolder_, importFolderIcon_, importFiles_, importFilesIcon_, clone_, more_})
        barRow->addWidget(w);
    connect(importFolder_, &QPushButton::clicked, this, &ToneLibraryView::importFolder);
    connect(importFolderIcon_, &QToolButton::clicked, this, &ToneLibraryView::importFolder);
    connect(importFiles_, &QPushButton::clicked, this, &ToneLibraryView::importFiles);
    connect(importFilesIcon_, &QToolButton::clicked, this, &ToneLibraryView::importFiles);
    connect(clone_, &QPushButton::clicked, this, [this] {
        if (cloneAction_) cloneAction_();
    });
    outer->addWidget(bar);

    // Body states.
    states_ = new QStackedWidget(this);
    // A large library takes seconds to read the first time: the page says so and how far it got.
    auto* opening = new QWidget(states_);
    opening->setObjectName(QStringLiteral("toneOpening"));
    auto* openingColumn = new QVBoxLayout(opening);
    openingColumn->setSpacing(12);
    auto* openingTitle = tonePlainLabel(QStringLiteral("Abrindo a biblioteca…"), opening, 16, p.mainText, true);
    openingTitle->setAlignment(Qt::AlignCenter);
    openingBar_ = new QProgressBar(opening);
    openingBar_->setObjectName(QStringLiteral("toneOpeningProgress"));
    // A range of 0 to 0 makes Qt draw a busy bar with no percentage. It stays so until
    // showOpeningProgress gets a known total.
    openingBar_->setRange(0, 0);
    openingBar_->setTextVisible(false);
    openingBar_->setFixedSize(240, 6);
    openingBar_->setAccessibleName(QStringLiteral("Abrindo a biblioteca"));
    openingCount_ = tonePlainLabel(QString(), opening, 13, toneGrey());
    openingCount_->setObjectName(QStringLiteral("toneOpeningCount"));
    openingCount_->setAlignment(Qt::AlignCenter);
    openingColumn->addStretch(1);
    openingColumn->addWidget(openingTitle);
    openingColumn->addWidget(openingBar_, 0, Qt::AlignCenter);
    openingColumn->addWidget(openingCount_);
    openingColumn->addStretch(1);
    // The stack's order is fixed: 0 opening, 1 failed, 2 library. rebuild selects the pages by
    // these numbers, so a page added in between would shift them.
    states_->addWidget(opening);

    auto* failed = new QWidget(states_);
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->addStretch(1);
    failedColumn->addWidget(toneIcon(TavrixStatusIcon::warning, toneAmber(), 48, failed), 0, Qt::AlignCenter);
    openError_ = tonePlainLabel(QString(), failed, 16, p.mainText, true);
    openError_->setObjectName(QStringLiteral("toneOpenError"));
    openError_->setWordWrap(true);
    openError_->setAlignment(Qt::AlignCenter);
    failedColumn->addWidget(openError_);
    auto* hint = tonePlainLabel(QStringLiteral("Feche a outra janela e abra esta tela de novo."), failed, 13, toneGrey());
    hint->setAlignment(Qt::AlignCenter);
    failedColumn->addWidget(hint);
    failedColumn->addStretch(1);
    states_->addWidget(failed);

    libraryPage_ = new QWidget(states_);
    libraryPage_->setObjectName(QStringLiteral("toneLibraryBody"));
    libraryPage_->setAcceptDrops(true);
    // Events of the library page pass through this view's eventFilter first, so its drags and
    // drops can be handled here without a widget class of its own. Only this page accepts drops,
    // not the opening or the failed one.
    libraryPage_->installEventFilter(this);
    libraryColumn_ = new QVBoxLayout(libraryPage_);
    libraryColumn_->setContentsMargins(0, 0, 0, 0);
    libraryColumn_->setSpacing(0);
    emptyOrWork_ = new QStackedWidget(libraryPage_);
    // The empty page must be added first, as rebuildLibrary shows it by index 0. The work page is
    // not made here: its layout depends on the pane count, and a library without items does not
    // need it.
    emptyOrWork_->addWidget(buildEmpty());
    libraryColumn_->addWidget(emptyOrWork_, 1);
    states_->addWidget(libraryPage_);
    outer->addWidget(states_, 1);

    // A child of the page but in none of its layouts, so it can lie over the content and takes no
    // room from it. It stays hidden until something is dragged in, and mouse events pass through
    // to the widgets below.
    dropFrame_ = new QFrame(libraryPage_);
    dropFrame_->setObjectName(QStringLiteral("toneDropFrame"));
    dropFrame_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The selector names this one frame. A QLabel is a QFrame too, so a rule for the type alone
    // would put the dashed border around the texts inside as well.
    dropFrame_->setStyleSheet(QStringLiteral("QFrame#toneDropFrame { background: %1; border: 3px dashed %2; border-radius: 16px; }")
                                  .arg(tavrixCssRgba(p.primary, 0.10), p.primary.name()));
    auto* dropColumn = new QVBoxLayout(dropFrame_);
    dropColumn->addStretch(1);
    dropColumn->addWidget(toneIcon(TavrixStatusIcon::file, p.primary, 48, dropFrame_), 0, Qt::AlignCenter);
    auto* dropTitle = tonePlainLabel(QStringLiteral("Solte para analisar"), dropFrame_, 22, p.mainText, true);
    dropTitle->setAlignment(Qt::AlignCenter);
    dropColumn->addWidget(dropTitle);
    auto* dropText = tonePlainLabel(QStringLiteral("Arquivos .nam e .wav, ou pastas. Nada entra sem você confirmar."), dropFrame_, 14, toneGrey());
    dropText->setAlignment(Qt::AlignCenter);
    dropColumn->addWidget(dropText);
    dropColumn->addStretch(1);
    dropFrame_->hide();

    snack_ = new QLabel(this);
    // Messages can carry item names; as plain text, a name with angle brackets is shown as written
    // and not read as markup.
    snack_->setTextFormat(Qt::PlainText);
    snack_->setObjectName(QStringLiteral("toneSnack"));
    snack_->setWordWrap(true);
    snack_->setAlignment(Qt::AlignCenter);
    tavrixReadAsAlert(snack_);
    // One rule: declarations outside a rule beside a rule make the whole sheet unreadable to Qt,
    // and the message was drawn without its panel over the rows.
    snack_->setStyleSheet(QStringLiteral("QLabel#toneSnack { color: %1; font-size: 14px; background: #323844; "
                                         "border-radius: 8px; padding: 12px 16px; }")
                              .arg(p.mainText.name()));
    snack_->hide();
    snackTimer_ = new QTimer(this);
    snackTimer_->setSingleShot(true);
    connect(snackTimer_, &QTimer::timeout, snack_, &QWidget::hide);

    // Connected before the first rebuild, which draws the state the controller is already in.
    // Later states arrive through the signal alone.
    if (controller_) connect(controller_, &ToneLibraryController::changed, this, &ToneLibraryView::onChange);
    rebuild();
}

// An open sheet is closed here, while the view's members still exist; they are destroyed only
// after this body has run.
ToneLibraryView::~ToneLibraryView() {
    if (sheet_) sheet_->close();
}

// The width decides the layout: 1180 and up gives sidebar, list and detail; 820 to 1179 gives list
// and detail with filter chips; below that the list stands alone and a row opens a sheet. At
// exactly 1180 the list keeps 1180 - 270 - 420 - 2 = 488 pixels, the 2 being the dividers; at 820
// it keeps 820 - 380 - 1 = 439.
int ToneLibraryView::paneCountFor(int width) { return width >= 1180 ? 3 : width >= 820 ? 2 : 1; }

// Joins one phrase for each thing the opening had to repair. A backup index with stagingCleaned at
// 3 gives "Ao abrir: o índice estava danificado e foi restaurado pela cópia anterior; sobras de
// uma importação interrompida foram limpas." With nothing to report it would still return "Ao
// abrir: .", so rebuildLibrary calls it only when one of these same five conditions holds. Change
// both together.
QString ToneLibraryView::_recoveryText(const ToneLibraryOpenReport& report) {
    QStringList parts;
    if (report.indexSource == ToneIndexSource::backup)
        parts << QStringLiteral("o índice estava danificado e foi restaurado pela cópia anterior");
    if (report.rebuilt > 0)
        parts << tavrixCountText(report.rebuilt, QStringLiteral("item de uma importação interrompida foi recuperado"),
                                 QStringLiteral("itens de uma importação interrompida foram recuperados"));
    if (report.stagingCleaned > 0) parts << QStringLiteral("sobras de uma importação interrompida foram limpas");
    if (report.missingCopies > 0)
        parts << tavrixCountText(report.missingCopies, QStringLiteral("cópia não foi encontrada (item marcado)"),
                                 QStringLiteral("cópias não foram encontradas (itens marcados)"));
    if (report.unreadable > 0)
        parts << tavrixCountText(report.unreadable, QStringLiteral("registro ilegível foi ignorado"),
                                 QStringLiteral("registros ilegíveis foram ignorados"));
    return QStringLiteral("Ao abrir: ") + parts.join(QStringLiteral("; ")) + QStringLiteral(".");
}

// The controller is tested again after the picker, because a modal dialog runs its own event loop
// and the controller may go away while it is open. An empty result means the user cancelled, and
// no import starts.
void ToneLibraryView::importFiles() {
    if (!controller_) return;
    const QStringList paths = pickers_.files(window());
    if (!paths.isEmpty() && controller_) controller_->startImport(paths);
}

// Works as importFiles does, with the one folder passed as a list of a single path, so both go
// through the same startImport.
void ToneLibraryView::importFolder() {
    if (!controller_) return;
    const QString folder = pickers_.folder(window());
    if (!folder.isEmpty() && controller_) controller_->startImport(QStringList{folder});
}

void ToneLibraryView::onChange() {
    if (!controller_) return;
    if (controller_->toast()) {
        // The text is copied before clearToast, which may end the life of the string it came from.
        // Clearing it before the rebuild also means that the next change does not show the same
        // message again.
        const QString text = *controller_->toast();
        controller_->clearToast();
        showSnack(text);
    }
    rebuild();
}

// No progress, or a total of zero or less, means the length is not known yet: the bar goes back to
// busy and the text is emptied. This also keeps the division below away from zero.
void ToneLibraryView::showOpeningProgress(const std::optional<ToneLibraryController::OpenProgress>& progress) {
    if (!progress || progress->total <= 0) {
        openingBar_->setRange(0, 0);
        openingCount_->clear();
        return;
    }
    // A count outside the range is brought into it, so the bar and the text agree: 1200 of 1000 is
    // drawn as 1000 and reads 100%.
    const int done = std::clamp(progress->done, 0, progress->total);
    openingBar_->setRange(0, progress->total);
    openingBar_->setValue(done);
    // The opening reads the index in thousandths of its length, not in items.
    openingCount_->setText(QString::number(static_cast<qint64>(done) * 100 / progress->total) + QStringLiteral("% lido"));
}

// Shows one message at a time; a new one replaces the text and starts the three seconds again, as
// starting a running QTimer restarts it. The width is the page's less 32, kept between 200 and
// 520: a page of 400 gives 368, one of 1000 gives 520, one of 210 gives 200.
void ToneLibraryView::showSnack(const QString& text) {
    snack_->setFixedWidth(std::min(520, std::max(200, width() - 32)));
    // A name in the message may have no blank to wrap at: it breaks where the line ends.
    snack_->ensurePolished();
    // The width has to be set and the style applied before this line, as the style sheet's font
    // size and padding decide the metrics and the contents rectangle measured here. Setting the
    // text first would break lines for the wrong font.
    snack_->setText(tavrixBreakWiderThan(text, snack_->fontMetrics(), snack_->contentsRect().width()));
    // Screen readers get the message as it came, without the breaks put in for drawing.
    snack_->setAccessibleName(text);
    snack_->adjustSize();
    snack_->show();
    snack_->raise();
    placeOverlays();
    tavrixSendAlert(snack_);
    snackTimer_->start(3000);
}

// Brings the whole page in line with the controller and can be called at any time, as it keeps the
// existing widgets where it can. The overlays and the sheet are refreshed last and in every state,
// not only when the library is shown.
void ToneLibraryView::rebuild() {
    if (!controller_) return;
    // The library's own items, not a sorted copy: the counts, the sidebar and the empty check need
    // no order, and copying 2,000 items costs more than a keystroke may.
    const auto library = controller_->library();
    // Held to the end of the function, because `all` refers to the list inside it and is handed on
    // to the bar and the library page. The static empty list gives that reference something
    // lasting to point at when there is no library.
    const auto map = library ? library->itemMap() : nullptr;
    static const ToneItems none;
    const ToneItems& all = map ? map->list() : none;
    rebuildBar(all);
    // Opening is tested before the error, so an opening under way hides an earlier failure.
    // rebuildLibrary runs in the last branch alone, and the pages behind the other two states are
    // left as they were.
    if (controller_->opening()) {
        showOpeningProgress(controller_->openProgress());
        states_->setCurrentIndex(0);
    } else if (controller_->openError()) {
        openError_->setText(*controller_->openError());
        states_->setCurrentIndex(1);
    } else {
        states_->setCurrentIndex(2);
        rebuildLibrary(all);
    }
    rebuildOverlays();
    refreshSheet();
}

// Before a library exists the counts and all actions are hidden. After that, either the labelled
// or the icon import buttons are visible, never both. An import session disables importing and
// cloning together, so a second one cannot be started from the bar.
void ToneLibraryView::rebuildBar(const ToneItems& all) {
    const bool open = controller_->library() != nullptr;
    const bool compact = compactBar();
    const bool idle = !controller_->importSession();
    counts_->setVisible(open && !compact);
    if (open) {
        // Counts over every item and not the filtered list, so the totals in the bar do not move
        // while the user searches.
        auto count = [&all](ToneFileKind kind) {
            return std::count_if(all.begin(), all.end(), [kind](const ToneLibraryItem& i) { return i.kind == kind; });
        };
        const auto amps = count(ToneFileKind::nam);
        const auto cabinets = count(ToneFileKind::impulseResponse);
        counts_->setText(tavrixCountText(amps, QStringLiteral("amp"), QStringLiteral("amps")) + QStringLiteral("  ·  ") +
                         tavrixCountText(cabinets, QStringLiteral("gabinete"), QStringLiteral("gabinetes")));
    }
    importFolder_->setVisible(open && !compact);
    importFiles_->setVisible(open && !compact);
    importFolderIcon_->setVisible(open && compact);
    importFilesIcon_->setVisible(open && compact);
    clone_->setVisible(open);
    more_->setVisible(open);
    for (QWidget* w : std::initializer_list<QWidget*>{importFolder_, importFiles_, importFolderIcon_, importFilesIcon_}) w->setEnabled(idle);
    clone_->setText(compact ? QStringLiteral("CLONAR") : QStringLiteral("Rararu rir"));
    // The label changes with the bar's width, so the accessible name has to be set again after it.
    clone_->setAccessibleName(clone_->text());
    clone_->setEnabled(idle && static_cast<bool>(cloneAction_));
}

QWidget* ToneLibraryView::buildEmpty() {
    const auto& p = TavrixTheme::dark().palette();
    auto* page = new QWidget(emptyOrWork_);
    auto* outer = new QVBoxLayout(page);
    outer->addStretch(1);
    auto* box = new QWidget(page);
    box->setMaximumWidth(620);
    auto* column = new QVBoxLayout(box);
    column->setSpacing(12);
    column->addWidget(toneIcon(TavrixStatusIcon::file, p.primary, 56, box), 0, Qt::AlignCenter);
    auto* heading = tonePlainLabel(QStringLiteral("Traga seus timbres para a TAVRIX"), box, 22, p.mainText, true);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto* text = tonePlainLabel(QStringLiteral("Arraste para esta janela arquivos .nam (amps) e .wav (IR de gabinete), ou uma pasta inteira. "
                                               "Cada arquivo é analisado antes de entrar, e os seus originais nunca são alterados. "
                                               "Funciona sem internet."),
                                box, 14, toneGrey());
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* files = toneFilledButton(QStringLiteral("Importar arquivos"), box);
    auto* folder = toneOutlinedButton(QStringLiteral("Importar pasta"), box);
    connect(files, &QPushButton::clicked, this, &ToneLibraryView::importFiles);
    connect(folder, &QPushButton::clicked, this, &ToneLibraryView::importFolder);
    buttons->addWidget(files);
    buttons->addWidget(folder);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Centred between stretches, not by alignment: an aligned item is given the height of its size
    // hint, not the height its wrapped text needs at the width it gets, and the text was cut.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    // The box gets nearly all the width through its stretch of 100 against 1 and 1, until its
    // maximum of 620 stops it and the side stretches share the rest. A row of 510 gives it about
    // 500; a row of 1020 leaves 200 on each side.
    centred->addWidget(box, 100);
    centred->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);
    return page;
}

// Builds the page for the present pane count and sets every member that points into it. Members
// for parts this layout lacks are set to null: the former ones belong to a page about to be
// deleted, and rebuildLibrary and rebuildDetail test for null to know which parts exist. The
// caller puts the page in the stack and fills it.
QWidget* ToneLibraryView::buildWork() {
    const auto& p = TavrixTheme::dark().palette();
    auto* work = new QWidget(emptyOrWork_);
    auto* row = new QHBoxLayout(work);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const int panes = paneCount();
    // Remembered so that rebuildLibrary can tell when the width has crossed into another layout.
    builtPanes_ = panes;
    auto divider = [&] {
        auto* line = new QFrame(work);
        line->setFixedWidth(1);
        line->setStyleSheet(QStringLiteral("background: %1;").arg(tavrixCssRgba(p.secondaryText, 0.2)));
        row->addWidget(line);
    };
    sidebar_ = nullptr;
    if (panes == 3) {
        sidebar_ = new ToneLibrarySidebar(controller_, work);  // filled by the rebuild that follows
        sidebar_->setFixedWidth(270);
        row->addWidget(sidebar_);
        divider();
    }
    auto* listColumnWidget = new QWidget(work);
    auto* listColumn = new QVBoxLayout(listColumnWidget);
    listColumn->setContentsMargins(16, 12, 16, 0);
    listColumn->setSpacing(8);
    auto* searchRow = new QHBoxLayout;
    search_ = new QLineEdit(listColumnWidget);
    search_->setPlaceholderText(QStringLiteral("Buscar por nome, tag, estilo, autor ou equipamento"));
    search_->setAccessibleName(QStringLiteral("Buscar"));
    search_->setClearButtonEnabled(true);
    search_->setStyleSheet(toneFieldStyle());
    // The text is set before textChanged is connected, so restoring it on a new page does not send
    // a query. A search typed before a resize therefore survives the change of layout.
    search_->setText(controller_ ? QString::fromStdString(controller_->query().text) : QString());
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!controller_) return;
        // The current query is copied and one field changed, so typing keeps the filters and the
        // sort. The sort menu below does the same for its own field.
        ToneLibraryQuery q = controller_->query();
        q.text = text.toStdString();
        controller_->setQuery(q);
    });
    searchRow->addWidget(search_, 1);
    sort_ = new QToolButton(listColumnWidget);
    sort_->setToolTip(QStringLiteral("Ordenar"));
    sort_->setAccessibleName(QStringLiteral("Ordenar"));
    sort_->setPopupMode(QToolButton::InstantPopup);
    sort_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sort_->setIcon(tavrixActionIcon(TavrixActionIcon::sort, TavrixTheme::dark().palette().secondaryText, 16));
    sort_->setIconSize(QSize(16, 16));
    sort_->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: transparent; border: 1px solid %2; border-radius: 6px; padding: 5px 10px; }"
                                        "QToolButton::menu-indicator { image: none; }")
                             .arg(p.mainText.name(), tavrixCssRgba(p.secondaryText, 0.35)));
    auto* sortMenu = new QMenu(sort_);
    for (auto [sort, label] : {std::pair{ToneLibrarySort::name, "Nome (A-Z)"}, std::pair{ToneLibrarySort::newest, "Mais recentes"},
                               std::pair{ToneLibrarySort::compatibility, "Compatibilidade"}}) {
        QAction* action = sortMenu->addAction(QString::fromUtf8(label));
        action->setCheckable(true);
        // The sort travels in the action as an int, which rebuildLibrary compares with the query's
        // to place the check mark.
        action->setData(static_cast<int>(sort));
        // Connected to triggered, which the user causes, and not to toggled: rebuildLibrary calls
        // setChecked on these actions, and that must not send a query back. `sort = sort` is there
        // because C++17 does not let a lambda capture a structured binding by its name alone.
        connect(action, &QAction::triggered, this, [this, sort = sort] {
            if (!controller_) return;
            ToneLibraryQuery q = controller_->query();
            q.sort = sort;
            controller_->setQuery(q);
        });
    }
    sort_->setMenu(sortMenu);
    searchRow->addWidget(sort_);
    listColumn->addLayout(searchRow);

    chips_ = nullptr;
    // The chips stand in for the sidebar where there is no room for it.
    if (panes < 3) {
        chips_ = new QWidget(listColumnWidget);
        auto* chipRow = new QHBoxLayout(chips_);
        chipRow->setContentsMargins(0, 0, 0, 0);
        chipRow->setSpacing(6);
        for (int i = 0; i < 4; ++i) {
            // The order is shared by three places: these labels, the tests on `i` below and the
            // states array in rebuildLibrary. "Tudo" is 0 and sets no filter.
            static const char* const labels[] = {"Tudo", "Amps", "Gabinetes", "Favoritos"};
            auto* chip = new QPushButton(QString::fromUtf8(labels[i]), chips_);
            chip->setObjectName(QStringLiteral("toneFilterChip"));
            chip->setAccessibleName(chip->text());
            chip->setCheckable(true);
            chip->setCursor(Qt::PointingHandCursor);
            connect(chip, &QPushButton::clicked, this, [this, i] {
                if (!controller_) return;
                // Starts from the text and sort alone, so a chip replaces the earlier filter
                // instead of adding to it. With "Amps" active and a search typed, "Favoritos"
                // lists favourites of both kinds that match the search.
                ToneLibraryQuery q = ToneLibrarySidebar::bare(controller_->query());
                if (i == 1) q.kind = ToneFileKind::nam;
                if (i == 2) q.kind = ToneFileKind::impulseResponse;
                if (i == 3) q.favoritesOnly = true;
                controller_->setQuery(q);
            });
            chipRow->addWidget(chip);
        }
        chipRow->addStretch(1);
        listColumn->addWidget(chips_);
    }
    count_ = tonePlainLabel(QString(), listColumnWidget, 12, toneGrey());
    count_->setObjectName(QStringLiteral("toneItemCount"));
    listColumn->addWidget(count_);
    list_ = new QListView(listColumnWidget);
    list_->setObjectName(QStringLiteral("toneItemList"));
    list_->setAccessibleName(QStringLiteral("Itens da biblioteca"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    // Rows may differ in height, so the view has to ask for each one's size; with uniform sizes it
    // would use the first row's for all.
    list_->setUniformItemSizes(false);
    // Rows are measured a batch at a time as the list is shown, not all 2,000 up front.
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(50);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The view keeps no selection of its own. The chosen row is the one whose id the model holds
    // as selected, which comes from the controller and so survives sorting and filtering.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // The model belongs to the view, not to the page, and is made once; each new page's list is
    // attached to the same one. The rows are still filled again for the new page, because its
    // labels start empty.
    if (!model_) model_ = new ToneItemListModel(this);
    list_->setModel(model_);
    auto* delegate = new ToneItemRowDelegate(list_);
    list_->setItemDelegate(delegate);
    connect(delegate, &ToneItemRowDelegate::favoriteToggled, this, [this](const QString& id, bool favorite) {
        if (controller_) controller_->setFavorite(id.toStdString(), favorite);
    });
    // A click, the Enter key and a screen reader's press all lead to openRow, so what opening a
    // row does is written once.
    connect(list_, &QListView::clicked, this, &ToneLibraryView::openRow);
    tavrixOpenRowOnEnter(list_, [this](const QModelIndex& row) { openRow(row); });
    // A screen reader presses a row as a click does, and finds the star drawn in it as the row's
    // check box.
    TavrixListReading reading;
    reading.selected = [](const QModelIndex& row) {
        // The casts here and below hold because the list is given this model directly. A proxy
        // model in between would break them, and openRow would turn its rows away as well.
        const auto* model = static_cast<const ToneItemListModel*>(row.model());
        return model->selectedId() && model->item(row.row()).id == *model->selectedId();
    };
    reading.press = [this](const QModelIndex& row) { openRow(row); };
    TavrixRowPart star;
    star.name = [](const QModelIndex& row) {
        const auto* model = static_cast<const ToneItemListModel*>(row.model());
        return QStringLiteral("Favorito: ") + QString::fromStdString(model->item(row.row()).displayName);
    };
    star.rect = [](const QModelIndex&, const QRect& row) { return ToneItemRowDelegate::starRect(row); };
    star.checked = [](const QModelIndex& row) {
        return static_cast<const ToneItemListModel*>(row.model())->item(row.row()).favorite;
    };
    // The delegate dies with its list, so the callback holds a QPointer and does nothing once it
    // is gone. Pressing the star goes through the delegate, and the new value then reaches the
    // controller by favoriteToggled.
    star.press = [delegate = QPointer<ToneItemRowDelegate>(delegate)](const QModelIndex& row) {
        if (delegate) delegate->toggleFavorite(row);
    };
    reading.parts.push_back(std::move(star));
    tavrixReadItemsAsList(list_, std::move(reading));
    listColumn->addWidget(list_, 1);
    nothing_ = tonePlainLabel(QStringLiteral("Nada encontrado com esses filtros."), listColumnWidget, 14, toneGrey());
    nothing_->setAlignment(Qt::AlignCenter);
    listColumn->addWidget(nothing_, 1);
    row->addWidget(listColumnWidget, 1);

    // With one pane both stay null and the details appear in a sheet instead. detailColumn_ and
    // detailEmpty_ are set only together with detailPane_, so test detailPane_ before using
    // either.
    detailPane_ = nullptr;
    detail_ = nullptr;
    if (panes >= 2) {
        divider();
        detailPane_ = new QWidget(work);
        detailPane_->setFixedWidth(panes == 3 ? 420 : 380);
        detailColumn_ = new QVBoxLayout(detailPane_);
        detailColumn_->setContentsMargins(0, 0, 0, 0);
        detailEmpty_ = new QWidget(detailPane_);
        auto* emptyColumn = new QVBoxLayout(detailEmpty_);
        emptyColumn->addStretch(1);
        emptyColumn->addWidget(toneIcon(TavrixStatusIcon::infoOutline, toneGrey(), 40, detailEmpty_), 0, Qt::AlignCenter);
        auto* text = tonePlainLabel(QStringLiteral("Escolha um item para ver o relatório, os dados técnicos e organizar."), detailEmpty_, 14,
                                    toneGrey());
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(text);
        emptyColumn->addStretch(1);
        detailColumn_->addWidget(detailEmpty_);
        row->addWidget(detailPane_);
    }
    return work;
}

// Ignores an index that is invalid or comes from another model, as its row number would mean
// nothing in this one.
void ToneLibraryView::openRow(const QModelIndex& index) {
    if (!controller_ || !index.isValid() || index.model() != model_) return;
    // The id is copied out of the model, because the selection may lead to a rebuild that replaces
    // the model's rows while the id is still needed for the sheet.
    const std::string id = model_->item(index.row()).id;
    controller_->select(id);
    // With two or three panes rebuildDetail shows the selection beside the list; only the single
    // pane needs the sheet.
    if (paneCount() == 1) openDetailSheet(id);
}

// Fills the library page from `all`, which holds every item and comes from the controller's own
// library. A list with items therefore means `library` is not null further down. The steps run in
// order: banners, empty check, page for the pane count, filters, rows, details.
void ToneLibraryView::rebuildLibrary(const ToneItems& all) {
    const auto library = controller_->library();
    // The banners tell what happened at opening, so they are added once and not at each change.
    // They go above the stack, the engine notice at 0 and the recovery text after it, and stay
    // visible whether the library is empty or not.
    if (!bannersBuilt_ && library) {
        bannersBuilt_ = true;
        int at = 0;
        if (!controller_->probeAvailable()) {
            libraryColumn_->insertWidget(at++, new ToneBanner(TavrixStatusIcon::science, toneAmber(),
                                                              QStringLiteral("O teste no motor não está disponível nesta instalação: dos NAM, "
                                                                             "só a estrutura do arquivo será conferida."),
                                                              libraryPage_));
        }
        const auto& r = library->openReport();
        if (r.indexSource == ToneIndexSource::backup || r.rebuilt > 0 || r.stagingCleaned > 0 || r.missingCopies > 0 ||
            r.unreadable > 0) {
            libraryColumn_->insertWidget(at, new ToneBanner(TavrixStatusIcon::healing, QColor(0x2E, 0xD6, 0xC9), _recoveryText(r),
                                                            libraryPage_));
        }
    }
    // Must return before the lines below, as the search, sort and list widgets may not have been
    // built yet. A work page made earlier is kept for when items come back.
    if (all.empty()) {
        emptyOrWork_->setCurrentIndex(0);
        return;
    }
    // Going from 1200 to 1000 pixels changes three panes to two and builds a new page; going from
    // 1200 to 1300 keeps the old one.
    if (!work_ || builtPanes_ != paneCount()) {
        if (work_) {
            emptyOrWork_->removeWidget(work_);
            work_->hide();
            // Deleted later and not at once, since a rebuild can start inside a signal from a
            // widget on that page. It also keeps the old page alive while the new one is
            // allocated, so the two addresses differ and the listedBuild_ test below sees the
            // change.
            work_->deleteLater();
        }
        work_ = buildWork();
        emptyOrWork_->addWidget(work_);
    }
    emptyOrWork_->setCurrentWidget(work_);
    if (sidebar_) sidebar_->rebuild(all);
    const ToneLibraryQuery& q = controller_->query();
    if (chips_) {
        // Qt lists children in the order they were made, so chip i here is label i in buildWork. A
        // kind that is not set compares unequal to both kinds, which leaves "Amps" and "Gabinetes"
        // unchecked.
        const auto chips = chips_->findChildren<QPushButton*>(QStringLiteral("toneFilterChip"));
        const bool states[] = {!q.kind && !q.favoritesOnly, q.kind == ToneFileKind::nam, q.kind == ToneFileKind::impulseResponse,
                               q.favoritesOnly};
        for (int i = 0; i < chips.size() && i < 4; ++i) {
            // setChecked does not emit clicked, so marking the chips from the query does not send
            // another query.
            chips[i]->setChecked(states[i]);
            const auto& p = TavrixTheme::dark().palette();
            chips[i]->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 9px; padding: 4px 12px; }")
                                        .arg(states[i] ? p.mainText.name() : p.secondaryText.name(),
                                             states[i] ? tavrixCssRgba(p.primary, 0.25) : QStringLiteral("transparent"),
                                             states[i] ? p.primary.name() : tavrixCssRgba(p.secondaryText, 0.4)));
        }
    }
    sort_->setText(sortName(q.sort));
    for (QAction* action : sort_->menu()->actions()) action->setChecked(action->data().toInt() == static_cast<int>(q.sort));
    // The same items under the same query list the same rows: a new selection only moves the
    // highlight, without searching the library again.
    const auto map = library->itemMap();
    // Lists again when the items, the query or the page changed. The map is compared by pointer,
    // not by contents, which costs the same at any library size. The page is part of the test
    // because a new one has an empty count label and shows nothing about the results until this
    // branch has run.
    if (map != listedMap_ || !listedQuery_ || !(*listedQuery_ == q) || listedBuild_ != work_) {
        auto visible = controller_->visibleItems();
        count_->setText(tavrixCountText(static_cast<long long>(visible.size()), QStringLiteral("item"), QStringLiteral("itens")));
        // The list and the "nothing found" text share the same place in the column, so exactly one
        // of them is visible.
        list_->setVisible(!visible.empty());
        nothing_->setVisible(visible.empty());
        model_->setItems(std::move(visible), controller_->selectedId());
        listedMap_ = map;
        listedQuery_ = q;
        listedBuild_ = work_;
    } else {
        // Cheap enough for each click on a row: the rows, their order and the scroll position are
        // left alone.
        model_->setSelectedId(controller_->selectedId());
    }
    rebuildDetail();
}

bool ToneLibraryView::hasOthersToCompare(const ToneLibraryItem& item) const {
    // What abCandidates answers, without its sorted copy of the library.
    const auto library = controller_->library();
    if (!library) return false;
    const auto map = library->itemMap();
    // Stops at the first other item of the same kind that abUsable accepts. With an amp selected,
    // a library that otherwise holds only cabinets gives false; one more usable amp makes it true.
    return std::any_of(map->list().begin(), map->list().end(), [&item](const ToneLibraryItem& other) {
        return other.kind == item.kind && other.id != item.id && ToneLibraryController::abUsable(other);
    });
}

// Shows the selected item or the hint in the side pane, never both. Without a pane there is
// nothing to do here.
void ToneLibraryView::rebuildDetail() {
    if (!detailPane_) return;
    const auto selected = controller_->selected();
    if (!selected) {
        if (detail_) {
            // Hidden at once because deleteLater acts only when control returns to the event loop;
            // until then it would share the column with the hint.
            detail_->hide();
            detail_->deleteLater();
            detail_ = nullptr;
        }
        detailEmpty_->show();
        return;
    }
    detailEmpty_->hide();
    const bool others = hasOthersToCompare(*selected);
    // The existing widget is handed the new item instead of being built again for each selection.
    // A new one is made only after there was no selection or when buildWork has replaced the page.
    if (detail_) return detail_->setItem(*selected, others);
    detail_ = new ToneItemDetail(controller_, *selected, detailPane_, others);
    detailColumn_->addWidget(detail_);
}

}  // namespace tavrix
