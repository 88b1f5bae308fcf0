/*
 * Shows an import over the page as a card centred on a dimmed background. The controller owns the
 * import session, and each of its changes throws the card away and builds a new one for the
 * current phase: progress while analysing or committing, the choice of files in preview, the
 * outcomes when done. Buttons and check boxes call the controller, whose change signal then brings
 * the new state back here. The panel's own state is the set of expanded rows, kept by candidate
 * index so that it outlives each rebuilt card.
 */
#include "features/tone_library/presentation/tone_import_panel.h"

#include "design_system/tavrix_action_icons.h"
#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_theme.h"
#include "l10n/tavrix_count_text.h"
#include "page_kit/tone_display_kit.h"
#include "page_kit/tone_page_parts.h"
#include "page_kit/tone_ui.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrix {

namespace {

QString baseName(const std::string& path) { return QFileInfo(QString::fromStdString(path)).fileName(); }

// The first finding that explains why a file is not simply fine, worst first.
const ToneFinding* headlineFinding(const ToneAnalysis& analysis) {
    // Severity is the outer loop, so it outweighs position: with a limitation listed first and a
    // blocking finding second, the blocking one is returned. The pointer leads into the analysis
    // and lives no longer than it does. Null means that none of the three severities is present,
    // and the row then shows its technical line.
    for (auto severity : {ToneFindingSeverity::blocking, ToneFindingSeverity::limitation, ToneFindingSeverity::unverifiable}) {
        for (const auto& f : analysis.findings) {
            if (f.severity == severity) return &f;
        }
    }
    return nullptr;
}

// A row that toggles its details when clicked anywhere but its check box.
class ToneCandidateRow : public QFrame {
public:
    ToneCandidateRow(std::function<void()> clicked, QWidget* parent) : QFrame(parent), clicked_(std::move(clicked)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The release must fall inside the row, so dragging off before letting go cancels the click.
    // The check box handles its own mouse events, which is why ticking it does not also open the
    // details.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && clicked_) clicked_();
    }

private:
    std::function<void()> clicked_;
};

// Builds the icon, title and wrapped subtitle shared by all the phases. The object names let the
// two labels be found whichever phase made them.
QWidget* header(const QString& title, const QString& subtitle, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(toneIcon(TavrixStatusIcon::file, toneAccent(), 28, box), 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* t = tonePlainLabel(title, box, 20, {}, true);
    t->setObjectName(QStringLiteral("toneImportTitle"));
    text->addWidget(t);
    auto* s = tonePlainLabel(subtitle, box, 13, toneGrey());
    s->setObjectName(QStringLiteral("toneImportSubtitle"));
    s->setWordWrap(true);
    text->addWidget(s);
    row->addLayout(text, 1);
    return box;
}

// The tick is set before the caller connects anything, and the callers listen to clicked, which
// setChecked does not emit, so building a row never reports a choice.
QCheckBox* checkRow(const QString& text, bool ticked, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setAccessibleName(text);
    box->setChecked(ticked);
    box->setStyleSheet(QStringLiteral("QCheckBox { color: %1; font-size: 13px; }").arg(TavrixTheme::dark().palette().mainText.name()));
    return box;
}

// The card's list of files. Tab goes to the controls in it; the list itself would be a stop read as
// nothing.
QScrollArea* importScroll(QWidget* card) {
    auto* scroll = new QScrollArea(card);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    return scroll;
}

}  // namespace

// Without an import session the first rebuild returns at once, and the panel has no card until a
// change of the controller brings one.
ToneImportPanel::ToneImportPanel(ToneLibraryController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("toneImportPanel"));
    setAccessibleName(QStringLiteral("Importação"));
    if (controller_) connect(controller_, &ToneLibraryController::changed, this, &ToneImportPanel::rebuild);
    rebuild();
}

void ToneImportPanel::toggleExpanded(std::size_t index) {
    // erase answers how many entries it removed: 0 means the row was closed, so its index goes in;
    // 1 means it was open and is now closed. This is view state the controller knows nothing of,
    // hence the direct rebuild.
    if (!expanded_.erase(index)) expanded_.insert(index);
    rebuild();
}

void ToneImportPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Black at alpha 153 of 255 is 60 % opaque, so the page stays visible but dimmed around the
    // card.
    painter.fillRect(rect(), QColor(0, 0, 0, 153));
}

void ToneImportPanel::keyPressEvent(QKeyEvent* event) {
    // Escape closes the panel as its "Cancelar" or "Concluir" does, not the page under it.
    if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // The keypad flag is masked out above, so it does not count as a modifier; Shift, Ctrl or
        // Alt with Escape goes to the base class.
        if (controller_) controller_->closeImport();
        return event->accept();
    }
    QWidget::keyPressEvent(event);
}

void ToneImportPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCard();
}

// Centres the card with at least 24 px free on each side, up to 940 by 720. A panel of 800 by 600
// gives a card of 752 by 552 at (24, 24); one of 1200 by 900 gives the full size at (130, 90).
// Below 48 px the size stops at 0 instead of going negative. The card has no layout around it, so
// this must run after each resize and each rebuild.
void ToneImportPanel::placeCard() {
    if (!card_) return;
    const int w = std::max(0, std::min(940, width() - 48));
    const int h = std::max(0, std::min(720, height() - 48));
    card_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

// When the session is gone this returns before touching the card, so the last one stays as it was.
// The session reference is good for this build alone: handlers that outlive it capture indexes and
// flags, and go through the controller.
void ToneImportPanel::rebuild() {
    if (!controller_ || !controller_->importSession()) return;
    const ToneImportSession& session = *controller_->importSession();
    // A click inside the old card may be what got us here: it goes once its handler is done.
    if (card_) {
        // Taking the old card out of the panel at once, though its deletion waits, keeps searches
        // by object name from finding widgets of both cards.
        card_->hide();
        card_->setParent(nullptr);
        card_->deleteLater();
    }
    const auto& p = TavrixTheme::dark().palette();
    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("toneImportCard"));
    card_->setStyleSheet(QStringLiteral("QFrame#toneImportCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
                             .arg(p.surface.name(), tavrixCssRgba(p.secondaryText, 0.25)));
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(14);
    switch (session.phase) {
    case ToneImportPhase::analyzing:
    case ToneImportPhase::committing: buildProgress(column, session); break;
    case ToneImportPhase::preview: buildChoice(column, session); break;
    case ToneImportPhase::done: buildSummary(column, session); break;
    }
    // The card is placed before it is shown, so it does not appear first at a default size. The
    // explicit show is needed because a child added to an already visible parent stays hidden.
    placeCard();
    card_->show();
}

// Serves both working phases, which differ in their texts but share the counter and the bar.
void ToneImportPanel::buildProgress(QVBoxLayout* column, const ToneImportSession& session) {
    const bool analyzing = session.phase == ToneImportPhase::analyzing;
    const QString count = QString::number(session.done) + QStringLiteral(" de ") + QString::number(session.total);
    // While analysing, a total of 0 means the files are still being looked for, so the subtitle
    // says that instead of "0 de 0".
    column->addWidget(header(analyzing ? QStringLiteral("Analisando arquivos") : QStringLiteral("Adicionando à biblioteca"),
                             analyzing && session.total <= 0 ? QStringLiteral("Procurando arquivos .nam e .wav…") : count,
                             card_));
    auto* bar = new QProgressBar(card_);
    bar->setAccessibleName(QStringLiteral("Progresso"));
    bar->setTextVisible(false);
    bar->setMaximumHeight(8);
    // QProgressBar ignores a value outside its range, so done is capped: 12 of 10 shows a full bar
    // rather than leaving it where it was. A range of 0 to 0 makes Qt draw a moving busy bar, used
    // while the total is unknown.
    if (session.total > 0) {
        bar->setRange(0, session.total);
        bar->setValue(std::min(session.done, session.total));
    } else {
        bar->setRange(0, 0);
    }
    column->addWidget(bar);
    auto* note = tonePlainLabel(
        analyzing ? QStringLiteral("Cada IR é lido por inteiro. Cada NAM é testado no motor real, num processo separado "
                                   "(cerca de 2 s cada). Nada é copiado ainda.")
                  : QStringLiteral("Copiando e conferindo byte a byte. Seus arquivos originais não são alterados."),
        card_, 13, toneGrey());
    note->setWordWrap(true);
    column->addWidget(note);
    column->addStretch(1);
}

// Builds the preview from the session as it stands: count chips, the candidate rows, then the
// footer with the batch options and the two buttons. No choice is stored here, since each one goes
// to the controller and returns as a new card.
void ToneImportPanel::buildChoice(QVBoxLayout* column, const ToneImportSession& session) {
    const auto& candidates = session.candidates;
    column->addWidget(header(QStringLiteral("Escolha o que entra na biblioteca"),
                             tavrixCountText(static_cast<long long>(candidates.size()), QStringLiteral("arquivo analisado"),
                                             QStringLiteral("arquivos analisados")) +
                                 QStringLiteral(". Nada foi copiado ainda."),
                             card_));
    // The counts are taken separately and may overlap, so the chips need not add up to the number
    // of files: one with the same sound as another item also counts as ready when nothing blocks
    // it.
    const int ready = session.count([](const ToneImportCandidate& c) { return !c.blockReason(); });
    // What the rows say: a file given twice in the batch is "Repetido neste lote", not in the library.
    const int known = session.count([this](const ToneImportCandidate& c) { return libraryCopy(c).has_value(); });
    const int sameSound = session.count([](const ToneImportCandidate& c) { return c.sameSoundId.has_value(); });
    // A candidate with a duplicateId is left out even when its analysis says incompatible, so that
    // it does not also count under this chip.
    const int incompatible = session.count([](const ToneImportCandidate& c) {
        return !c.duplicateId && c.analysis.compatibility() == ToneCompatibility::incompatible;
    });
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    // The ready chip stays even at zero; the others appear from one upwards.
    chips->addWidget(toneChip(TavrixStatusIcon::checkCircle, toneGreen(), tavrixCountText(ready, QStringLiteral("pronto"), QStringLiteral("prontos")), card_));
    if (known > 0)
        chips->addWidget(toneChip(TavrixStatusIcon::file, toneGrey(), QString::number(known) + QStringLiteral(" já na biblioteca"), card_));
    if (sameSound > 0)
        chips->addWidget(toneChip(TavrixStatusIcon::warning, toneAmber(),
                                  QString::number(sameSound) + QStringLiteral(" com o mesmo som de outro item"), card_));
    if (incompatible > 0)
        chips->addWidget(toneChip(TavrixStatusIcon::block, toneRed(), tavrixCountText(incompatible, QStringLiteral("incompatível"), QStringLiteral("incompatíveis")), card_));
    chips->addStretch(1);
    column->addLayout(chips);

    if (candidates.empty()) {
        auto* none = tonePlainLabel(QStringLiteral("Nenhum arquivo .nam ou .wav encontrado."), card_, 14, toneGrey());
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none, 1);
    } else {
        auto* scroll = importScroll(card_);
        auto* list = new QWidget(scroll);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 6, 0);
        rows->setSpacing(6);
        // A row is known by its position in candidates, the same index the session's selection,
        // the controller calls and expanded_ use, so the list must be neither sorted nor filtered
        // here.
        for (std::size_t i = 0; i < candidates.size(); ++i) rows->addWidget(candidateRow(session, i, list));
        rows->addStretch(1);
        scroll->setWidget(list);
        column->addWidget(scroll, 1);
    }

    auto* footer = new QHBoxLayout;
    // Rows that cannot be selected are skipped, so they do not hold the "all" box back. With five
    // files, three of them selectable and two of those ticked, the box is unticked and a click
    // selects all three. allSelected starts true and would stay so with nothing selectable, but
    // the box is not built then.
    bool anySelectable = false;
    bool allSelected = true;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!session.selectable(i)) continue;
        anySelectable = true;
        if (!session.selected.count(i)) allSelected = false;
    }
    auto* checks = new QVBoxLayout;
    if (anySelectable) {
        auto* all = checkRow(QStringLiteral("Marcar todos os que podem entrar"), allSelected, card_);
        all->setObjectName(QStringLiteral("toneImportAll"));
        // The state captured at build time is inverted, rather than reading the box: the session
        // decides what is ticked, and the box is just a picture of it.
        connect(all, &QCheckBox::clicked, this, [this, allSelected] { controller_->setAllCandidates(!allSelected); });
        checks->addWidget(all);
    }
    // Offered when there is at least one incompatible file that is not already a duplicate,
    // matching the count on the red chip.
    if (incompatible > 0) {
        auto* inc = checkRow(QStringLiteral("Guardar também os incompatíveis (ficam na biblioteca, sem uso no som)"),
                             session.includeIncompatible, card_);
        inc->setObjectName(QStringLiteral("toneImportIncompatible"));
        const bool current = session.includeIncompatible;
        connect(inc, &QCheckBox::clicked, this, [this, current] { controller_->setIncludeIncompatible(!current); });
        checks->addWidget(inc);
    }
    footer->addLayout(checks, 1);
    auto* cancel = toneTextButton(QStringLiteral("Cancelar"), card_);
    connect(cancel, &QPushButton::clicked, this, [this] { controller_->closeImport(); });
    footer->addWidget(cancel);
    auto* add = toneFilledButton(QStringLiteral("Adicionar ") + QString::number(session.selected.size()), card_);
    add->setObjectName(QStringLiteral("toneImportAdd"));
    // An empty selection disables the button, so commitImport is not reached from here with
    // nothing to add.
    add->setEnabled(!session.selected.empty());
    connect(add, &QPushButton::clicked, this, [this] { controller_->commitImport(); });
    footer->addWidget(add);
    column->addLayout(footer);
}

// Finds the library item a candidate repeats. Nothing comes back for a candidate that restores a
// lost copy, or when the id is not in the library; the second case is how a file given twice in
// one batch is told from one already stored. The known chip and the row's note both ask here, so
// they agree.
std::optional<ToneLibraryItem> ToneImportPanel::libraryCopy(const ToneImportCandidate& c) const {
    if (!c.duplicateId || c.restoresCopy || !controller_ || !controller_->library()) return std::nullopt;
    return controller_->library()->byId(*c.duplicateId);
}

// Builds one file's row, with its details when expanded. The index must be within candidates, as
// it is used unchecked.
QWidget* ToneImportPanel::candidateRow(const ToneImportSession& session, std::size_t index, QWidget* parent) {
    const auto& p = TavrixTheme::dark().palette();
    const ToneImportCandidate& c = session.candidates[index];
    const bool selected = session.selected.count(index) > 0;
    const bool open = expanded_.count(index) > 0;
    // The click ends in a rebuild that replaces this very row while its mouse handler is still
    // running; the delayed deletion in rebuild is what makes that possible.
    auto* row = new ToneCandidateRow([this, index] { toggleExpanded(index); }, parent);
    row->setObjectName(QStringLiteral("toneCandidateRow"));
    row->setAccessibleName(baseName(c.sourcePath));
    row->setStyleSheet(QStringLiteral("QFrame#toneCandidateRow { background: %1; border: 1px solid %2; border-radius: 10px; }")
                           .arg(selected ? tavrixCssRgba(p.mainText, 0.07) : tavrixCssRgba(p.pageBackground, 0.5),
                                selected ? tavrixCssRgba(p.primary, 0.5) : tavrixCssRgba(p.secondaryText, 0.3)));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(10, 8, 12, 8);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    auto* check = new QCheckBox(row);
    check->setAccessibleName(QStringLiteral("Incluir ") + baseName(c.sourcePath));
    check->setChecked(selected);
    // A file that may not enter keeps its box, disabled, so the rows stay aligned; its details can
    // still be opened.
    check->setEnabled(session.selectable(index));
    connect(check, &QCheckBox::clicked, this, [this, index] { controller_->toggleCandidate(index); });
    top->addWidget(check, 0, Qt::AlignTop);
    const TavrixStatusIcon kind = c.analysis.kind == ToneFileKind::nam               ? TavrixStatusIcon::chip
                                  : c.analysis.kind == ToneFileKind::impulseResponse ? TavrixStatusIcon::speaker
                                                                                     : TavrixStatusIcon::file;
    top->addWidget(toneIcon(kind, p.secondaryText, 20, row), 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* name = toneElidedName(QStringLiteral("%1"), baseName(c.sourcePath), row, 14, {}, true);
    name->setObjectName(QStringLiteral("toneCandidateName"));
    text->addWidget(name);
    const ToneFinding* headline = headlineFinding(c.analysis);
    auto* line = tonePlainLabel(headline ? QString::fromStdString(headline->message) : ToneUi::techLine(c.analysis), row, 12,
                                toneGrey());
    line->setWordWrap(true);
    // The line is held to two rows of text plus 2 px: a line spacing of 15 gives 32 px. Anything
    // longer is cut off here and can be read in the details, which list each finding whole.
    line->setMaximumHeight(line->fontMetrics().lineSpacing() * 2 + 2);
    text->addWidget(line);
    // The note names the item it repeats: only that name is cut, its quotes stay.
    QString frame;
    QString other;
    // The tests run from the most specific case down and the first match gives the one note. A
    // restored copy comes before duplicateId because it may carry that id too, and would otherwise
    // read as a repeat.
    if (c.restoresCopy) {
        frame = QStringLiteral("Restaura a cópia que tinha sumido");
    } else if (c.duplicateId) {
        const auto known = libraryCopy(c);
        frame = known ? QStringLiteral("Já está na biblioteca como \"%1\"") : QStringLiteral("Repetido neste lote");
        if (known) other = QString::fromStdString(known->displayName);
    } else if (c.sameSoundId) {
        // The item may not be found, or there may be no library; the note then names it "?" so
        // that its quotes are not left empty.
        const auto same = controller_->library() ? controller_->library()->byId(*c.sameSoundId) : std::nullopt;
        frame = QStringLiteral("Mesmo som de \"%1\"");
        other = same ? QString::fromStdString(same->displayName) : QStringLiteral("?");
    }
    if (!frame.isEmpty()) {
        auto* n = toneElidedName(frame, other, row, 12, toneAmber());
        n->setObjectName(QStringLiteral("toneCandidateNote"));
        text->addWidget(n);
    }
    top->addLayout(text, 1);
    top->addWidget(new ToneStatusPill(c.analysis.compatibility(), true, row), 0, Qt::AlignTop);
    auto* arrow = new QLabel(row);
    arrow->setPixmap(tavrixActionIconPixmap(open ? TavrixActionIcon::expandLess : TavrixActionIcon::expandMore, toneGrey(), 16,
                                            row->devicePixelRatioF()));
    top->addWidget(arrow, 0, Qt::AlignTop);
    column->addLayout(top);
    if (open) {
        auto* details = new QVBoxLayout;
        details->setContentsMargins(56, 4, 0, 0);
        details->setSpacing(4);
        // The technical line is repeated here because the closed row shows it only when there is
        // no headline finding to take its place.
        details->addWidget(tonePlainLabel(ToneUi::techLine(c.analysis), row, 12, p.mainText));
        for (const auto& f : c.analysis.findings) details->addWidget(new ToneFindingTile(f, row));
        auto* path = tonePlainLabel(QString(), row, 11, toneGrey());
        path->setObjectName(QStringLiteral("toneCandidatePath"));
        // A path may hold no spaces for word wrap to use, so it goes through the breakable text
        // helper instead of a plain setText.
        tavrixSetBreakableText(path, QString::fromStdString(c.sourcePath));
        details->addWidget(path);
        column->addLayout(details);
    }
    return row;
}

// An error changes the title and subtitle and nothing else: the chips and the list still report
// the outcomes recorded before the import stopped.
void ToneImportPanel::buildSummary(QVBoxLayout* column, const ToneImportSession& session) {
    column->addWidget(session.error ? header(QStringLiteral("A importação não terminou"), QString::fromStdString(*session.error), card_)
                                    : header(QStringLiteral("Importação concluída"),
                                             QStringLiteral("Seus arquivos originais não foram alterados."), card_));
    auto count = [&](ToneImportStatus status) {
        return static_cast<int>(std::count_if(session.outcomes.begin(), session.outcomes.end(),
                                              [status](const ToneImportOutcome& o) { return o.status == status; }));
    };
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    chips->addWidget(toneChip(TavrixStatusIcon::checkCircle, toneGreen(),
                              tavrixCountText(count(ToneImportStatus::imported), QStringLiteral("adicionado"), QStringLiteral("adicionados")), card_));
    // Zero counts are left out, while the chip for added files is built above even at zero, so the
    // row of chips is never empty.
    if (const int n = count(ToneImportStatus::duplicate))
        chips->addWidget(toneChip(TavrixStatusIcon::file, toneGrey(), tavrixCountText(n, QStringLiteral("já estava"), QStringLiteral("já estavam")), card_));
    if (const int n = count(ToneImportStatus::rejected))
        chips->addWidget(toneChip(TavrixStatusIcon::block, toneRed(), tavrixCountText(n, QStringLiteral("não entrou"), QStringLiteral("não entraram")), card_));
    if (const int n = count(ToneImportStatus::failed))
        chips->addWidget(toneChip(TavrixStatusIcon::errorCircle, toneRed(), tavrixCountText(n, QStringLiteral("falha"), QStringLiteral("falhas")), card_));
    chips->addStretch(1);
    column->addLayout(chips);

    auto* scroll = importScroll(card_);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    for (const auto& o : session.outcomes) {
        // Whatever is neither imported nor a duplicate turns red, which covers both rejected and
        // failed; the message tells them apart. A duplicate is grey because it is no failure.
        const QColor color = o.status == ToneImportStatus::imported   ? toneGreen()
                             : o.status == ToneImportStatus::duplicate ? toneGrey()
                                                                       : toneRed();
        auto* line = new QHBoxLayout;
        line->addWidget(toneIcon(o.status == ToneImportStatus::imported ? TavrixStatusIcon::checkCircle : TavrixStatusIcon::infoOutline,
                                 color, 16, list),
                        0, Qt::AlignTop);
        auto* text = tonePlainLabel(QString(), list, 13);
        // The outcome's message is part of the frame and the file name goes in at %1, so the
        // helper gets the name separately from the text around it.
        tavrixSetBreakableName(text, QStringLiteral("%1: ") + QString::fromStdString(o.message), baseName(o.sourcePath));
        line->addWidget(text, 1);
        rows->addLayout(line);
    }
    // The stretch takes up the spare height, so a short list stays at the top instead of spreading
    // over the card.
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* finish = toneFilledButton(QStringLiteral("Concluir"), card_);
    // Ends the import through the same call as "Cancelar" and Escape; there is no separate step
    // for finishing.
    connect(finish, &QPushButton::clicked, this, [this] { controller_->closeImport(); });
    footer->addWidget(finish);
    column->addLayout(footer);
}

}  // namespace tavrix
