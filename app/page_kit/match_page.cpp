/*
 * Builds the body shared by the match pages from the state of a MatchController. When the
 * controller reports a change, a rebuild is queued that makes a new setup column and a new result
 * column and gives both to MatchColumns, which deletes the old ones. Level updates take a shorter
 * path: they only move the meters, bar and text whose pointers the last build left behind. Clicks
 * go to the controller, and the page follows when the controller signals back. A subclass calls
 * start() at the end of its own constructor, since the first build runs its overrides.
 */
#include "page_kit/match_page.h"

#include "core/timing/tavrix_timers.h"
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_kept_place.h"
#include "design_system/tavrix_theme.h"
#include "page_kit/match_page_kit.h"
#include "page_kit/tone_display_kit.h"
#include "page_kit/tone_ui.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {
namespace {

QScrollArea* matchScroll(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    // The content takes the width of the viewport, so the word-wrapped hints fold to the column.
    // That matters because the horizontal bar is off and could not bring a wider line into sight.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the controls in it; the area itself would be a stop read as nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

// Keeps what follows the last separator of either kind, so "C:\takes/ref.wav" gives "ref.wav".
// Without a separator both searches return -1, the cut starts at 0 and the whole text comes back.
QString matchFileName(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// Puts a 0 to 1 progress on the 0 to 1000 scale that matchProgress() gives its bar: 0.256 becomes
// 256, and 1.2 is held at 1000. The two scales have to change together.
int matchProgressValue(double progress) { return static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 1000)); }

}  // namespace

// Creates the three scroll areas once; later only their visibility and content change. A hidden
// widget takes no room in the row, so resultScroll_ and singleScroll_ can both have stretch 1
// without competing. twoColumns_ starts false, so the single list shows until a resize finds
// enough width.
MatchColumns::MatchColumns(QWidget* parent) : QWidget(parent) {
    setupScroll_ = matchScroll(this);
    resultScroll_ = matchScroll(this);
    singleScroll_ = matchScroll(this);
    line_ = new QFrame(this);
    line_->setFixedWidth(1);
    line_->setStyleSheet(QStringLiteral("background: #2C323C;"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    setupScroll_->setFixedWidth(kSetupWidth);
    row->addWidget(setupScroll_);
    row->addWidget(line_);
    row->addWidget(resultScroll_, 1);
    row->addWidget(singleScroll_, 1);
    arrange();
}

// Switches visibility only. The areas that appear still need their content, which comes with the
// next show().
void MatchColumns::arrange() {
    setupScroll_->setVisible(twoColumns_);
    line_->setVisible(twoColumns_);
    resultScroll_->setVisible(twoColumns_);
    singleScroll_->setVisible(!twoColumns_);
}

void MatchColumns::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool two = width() >= kTwoColumnWidth;
    // Only crossing the limit goes further: from 999 to 1000 the mode changes, from 1000 to 1400
    // nothing is rebuilt.
    if (two == twoColumns_) return;
    twoColumns_ = two;
    arrange();
    // The page answers by queuing a rebuild, so no column is replaced while the resize event is
    // still being handled.
    if (onModeChange) onModeChange();
}

// Takes ownership of both widgets. Which areas receive them depends on twoColumns_ at the time of
// the call, so arrange() must already have run for that mode.
void MatchColumns::show(QWidget* setup, QWidget* result) {
    const auto keep = [](QScrollArea* scroll) { return scroll->verticalScrollBar()->value(); };
    // Read before anything is replaced, since new content changes the range of the bars and with
    // it their values.
    const int setupAt = keep(setupScroll_), resultAt = keep(resultScroll_), singleAt = keep(singleScroll_);
    if (twoColumns_) {
        setupScroll_->setWidget(setup);
        resultScroll_->setWidget(result);
        // setWidget() deletes the widget it replaces, but takeWidget() hands it back, so it has to
        // be deleted here. Otherwise the area of the other mode would keep the controls of an
        // earlier build. With no widget there it returns null, and the delete does nothing.
        delete singleScroll_->takeWidget();
    } else {
        QVBoxLayout* column = nullptr;
        // One parent for both columns, so the scroll area owns them through it. Its margins and
        // spacing are zero because the columns from matchColumnWidget() bring their own.
        QWidget* both = matchColumnWidget(&column);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(setup);
        column->addWidget(result);
        column->addStretch(1);
        singleScroll_->setWidget(both);
        delete setupScroll_->takeWidget();
        delete resultScroll_->takeWidget();
    }
    // The content gets its size before the positions go back. A scroll bar clamps its value to its
    // range, and the range follows the content's height: 300 set while the range is still 0 to 0
    // would end up as 0. If the new content is shorter than before, the position stops at the new
    // maximum.
    for (QScrollArea* scroll : {setupScroll_, resultScroll_, singleScroll_}) {
        if (scroll->widget()) scroll->widget()->adjustSize();
    }
    setupScroll_->verticalScrollBar()->setValue(setupAt);
    resultScroll_->verticalScrollBar()->setValue(resultAt);
    singleScroll_->verticalScrollBar()->setValue(singleAt);
}

MatchPage::MatchPage(MatchController& controller, MatchViewSeams seams, const QString& banner, MatchPageTexts texts,
                     QWidget* parent)
    : QWidget(parent), controller_(controller), seams_(std::move(seams)), texts_(std::move(texts)) {
    // Seams left empty get the real timers and the real file dialog, so the code below can use
    // both without checking them.
    if (!seams_.timers) seams_.timers = std::make_shared<EventLoopTimers>();
    if (!seams_.pickWav)
        seams_.pickWav = [](QWidget* parent, const QString& title) -> std::optional<QString> {
            const QString path = QFileDialog::getOpenFileName(parent, title, QString(), QStringLiteral("WAV (*.wav)"));
            // A cancelled dialog returns an empty string; it becomes "no value" here, so the
            // caller has a single case to test.
            return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
        };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setContentsMargins(16, 0, 16, 0);
    bannerRow->addWidget(new ToneBanner(TavrixStatusIcon::infoOutline, TavrixTheme::dark().palette().primary, banner, this));
    column->addLayout(bannerRow);
    columns_ = new MatchColumns(this);
    column->addWidget(columns_, 1);
    // Both connections are kept so that the destructor can cut them itself.
    changed_ = connect(&controller_, &MatchController::changed, this, [this] { scheduleRebuild(); });
    levels_ = connect(&controller_, &MatchController::levelsChanged, this, [this] { showLevels(); });
    columns_->onModeChange = [this] { scheduleRebuild(); };
}

// The base class would also drop the connections, but only after this class's members are gone,
// and a signal arriving in between would run a lambda that uses them. levelTimer_ is null when
// start() was not called, and deleting null does nothing.
MatchPage::~MatchPage() {
    delete levelTimer_.data();
    disconnect(changed_);
    disconnect(levels_);
}

void MatchPage::start() {
    // A live reference needs an input besides the guitar's, so with fewer than two the page begins
    // with a file. This comes before rebuild(), so the first build already shows the chosen
    // source.
    controller_.setSource(controller_.engine().inputChannelCount() < 2 ? MatchSource::file : MatchSource::live);
    levelTimer_ = new QObject(this);
    // A tick asks for new levels in the setup stage only; in the other stages it does nothing.
    // levelTimer_ is the object the timer is tied to, and the destructor deletes it.
    seams_.timers->every(120, levelTimer_, [this] {
        if (controller_.stage() == MatchStage::setup) controller_.refreshLevels();
    });
    // Built directly rather than queued, so the page has content when construction ends. The build
    // calls addResult(), which is pure virtual in this class, so it can't run from the MatchPage
    // constructor.
    rebuild();
}

// Rebuilt from the event loop: the control whose signal changed the controller is still inside
// that signal, and deleting it there would pull the ground from under it. Changes coalesce.
void MatchPage::scheduleRebuild() {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the build, not after it: a change that arrives during rebuild() then
        // queues another one instead of being lost.
        rebuildPending_ = false;
        rebuild();
    }, Qt::QueuedConnection);
}

void MatchPage::rebuild() {
    // The new build sets only the pointers its stage and source need. Without this reset they
    // would go on pointing at the old widgets, which live until show() deletes them.
    recordingBar_ = nullptr;
    recordingText_ = nullptr;
    guitarMeter_ = nullptr;
    refMeter_ = nullptr;
    // The focused control goes with its column: its successor takes the focus (a chosen duration
    // keeps it), where the toolkit would hand it on to the next control outside the columns.
    TavrixKeptPlace kept(nullptr, columns_, [this](QWidget* w) { return columns_->isAncestorOf(w); });
    beforeBuild();
    QWidget* setup = buildSetup();
    // The old controls are deleted in here, so the focus is noted before this call and restored
    // after it.
    columns_->show(setup, buildResult());
    kept.restore();
}

QString MatchPage::recordingText() const {
    // Rounded down to count finished seconds: at 0.5 of 45 s it shows 22, and 45 appears only when
    // the progress reaches 1.
    const int done = static_cast<int>(std::floor(controller_.progress() * controller_.seconds()));
    return QStringLiteral("Gravando... %1 de %2 s").arg(done).arg(controller_.seconds());
}

// Updates in place whatever the last build created. A null pointer means that the current stage or
// source has no such part, and it is skipped.
void MatchPage::showLevels() {
    if (recordingBar_) recordingBar_->setValue(matchProgressValue(controller_.progress()));
    if (recordingText_) recordingText_->setText(recordingText());
    if (guitarMeter_) guitarMeter_->setLevel(controller_.guitarLevel());
    if (refMeter_) refMeter_->setLevel(controller_.refLevel());
}

// The returned root has no parent yet; rebuild() passes it to show(), which gives it an owner.
// While the controller is busy the controls are built disabled, so unlocking them takes another
// build.
QWidget* MatchPage::buildSetup() {
    QVBoxLayout* column = nullptr;
    QWidget* root = matchColumnWidget(&column);
    const bool locked = controller_.busy();
    const bool live = controller_.source() == MatchSource::live;

    column->addWidget(new ToneSectionTitle(QStringLiteral("1. DE ONDE VEM A REFERÊNCIA"), nullptr, root));
    // The callback gets the position of the chip, so the order of the labels is fixed: 0 is live,
    // 1 is the file.
    column->addWidget(matchChipRow(root, {texts_.liveChip, QStringLiteral("ARQUIVO WAV")}, live ? 0 : 1, !locked,
                                   TavrixTheme::dark().palette().primary,
                                   [this](int i) { controller_.setSource(i == 0 ? MatchSource::live : MatchSource::file); }));
    addSource(root, column, live, locked);

    column->addSpacing(8);
    column->addWidget(new ToneSectionTitle(QStringLiteral("2. GRAVAR"), nullptr, root));
    addRecordRows(root, column);
    addRecording(root, column, live, locked);
    column->addStretch(1);
    return root;
}

void MatchPage::addSource(QWidget* root, QVBoxLayout* column, bool live, bool locked) {
    // In the setup stage the meters stand here, while recording they stand in addRecording(). The
    // stages exclude each other, so each meter pointer has one widget at most.
    const bool setup = controller_.stage() == MatchStage::setup;
    if (live) {
        column->addWidget(matchHint(root, texts_.liveHint));
        // Channels count from 0 and are shown from 1, so channel 0 reads "Entrada 1"; a negative
        // value means that no guitar input is set.
        const int guitar = controller_.guitar();
        column->addWidget(new ToneKeyValue(QStringLiteral("Guitarra"),
                                           guitar < 0 ? QStringLiteral("nenhuma") : QStringLiteral("Entrada %1").arg(guitar + 1), root));
        const std::vector<int> choices = controller_.refChoices();
        if (choices.empty()) {
            column->addWidget(new ToneKeyValue(QStringLiteral("Referência"), QStringLiteral("a interface tem só 1 entrada"), root));
        } else {
            auto* combo = new TavrixComboBox;
            combo->setAccessibleName(QStringLiteral("Referência"));
            combo->setPlaceholderText(QStringLiteral("escolher"));
            // The text carries the number shown and the item data the channel itself, which is
            // what the controller gets back.
            for (const int c : choices) combo->addItem(QStringLiteral("Entrada %1").arg(c + 1), c);
            // If the current reference is not among the choices, findData() returns -1, nothing is
            // selected and the placeholder shows.
            combo->setCurrentIndex(combo->findData(controller_.refChannel()));
            combo->setEnabled(!locked);
            // activated comes only from a choice by the user, not from setCurrentIndex(), so
            // filling the box never writes to the controller.
            connect(combo, &QComboBox::activated, this, [this, combo](int index) { controller_.setRefChannel(combo->itemData(index).toInt()); });
            column->addWidget(matchRow(root, QStringLiteral("Referência"), combo, texts_.referenceGap));
        }
    } else {
        column->addWidget(matchHint(root, texts_.fileHint));
        const TavrixPalette& palette = TavrixTheme::dark().palette();
        auto* pick = matchOutlinedButton(root, controller_.refAudio() ? QStringLiteral("Trocar WAV") : QStringLiteral("Escolher WAV"));
        pick->setIcon(QIcon(tavrixStatusIconPixmap(TavrixStatusIcon::file, palette.mainText, 18, devicePixelRatioF())));
        pick->setEnabled(!locked);
        connect(pick, &QPushButton::clicked, this, [this] {
            // Cancelling the dialog leaves the present reference as it is.
            if (const std::optional<QString> path = seams_.pickWav(this, texts_.fileDialogTitle)) controller_.loadRefFile(*path);
        });
        auto* pickRow = new QHBoxLayout;
        pickRow->addWidget(pick);
        pickRow->addStretch(1);
        column->addLayout(pickRow);
        // The name comes from the path, the length and rate from the audio, so both must be there.
        if (controller_.refAudio() && controller_.refFile()) {
            column->addWidget(new ToneKeyValue(QStringLiteral("Arquivo"), matchFileName(*controller_.refFile()), root, ToneValueKind::name));
            column->addWidget(new ToneKeyValue(QStringLiteral("Duração"),
                                               ToneUi::fixed(controller_.refAudio()->seconds(), 1) + QStringLiteral(" s  ·  ") +
                                                   ToneUi::khz(controller_.refAudio()->rate),
                                               root));
        }
    }
    if (setup) {
        guitarMeter_ = new MatchMeter(QStringLiteral("Guitarra"), controller_.guitarLevel(), root);
        column->addWidget(guitarMeter_);
    }
    // Only a live reference has an input level to show; with a file the guitar meter stands alone.
    if (setup && live) {
        refMeter_ = new MatchMeter(QStringLiteral("Referência"), controller_.refLevel(), root);
        column->addWidget(refMeter_);
    }
}

void MatchPage::addRecording(QWidget* root, QVBoxLayout* column, bool live, bool locked) {
    const std::vector<int> durations{20, 30, 45, 60};
    // Stays -1 when the controller's length is not one of the four, and then no chip is checked.
    int selected = -1;
    std::vector<QString> labels;
    for (size_t i = 0; i < durations.size(); ++i) {
        labels.push_back(QStringLiteral("%1 s").arg(durations[i]));
        if (durations[i] == controller_.seconds()) selected = static_cast<int>(i);
    }
    // The lambda holds its own copy of the durations, because the click comes long after this
    // function has returned.
    column->addWidget(matchChipRow(root, labels, selected, !locked, TavrixTheme::dark().palette().primary,
                                   [this, durations](int i) { controller_.setSeconds(durations[static_cast<size_t>(i)]); }));
    column->addWidget(matchHint(root, live ? texts_.playLive : texts_.playFile));
    if (texts_.recordNote) column->addWidget(matchHint(root, *texts_.recordNote));
    std::optional<QString> shownReason;
    const MatchStage stage = controller_.stage();
    if (stage == MatchStage::recording) {
        QWidget* bar = matchProgress(root, controller_.progress());
        recordingBar_ = qobject_cast<QProgressBar*>(bar);
        column->addWidget(bar);
        recordingText_ = new QLabel(recordingText(), root);
        TavrixTheme::setTextRole(recordingText_, TavrixTextRole::bodyLarge);
        column->addWidget(recordingText_);
        guitarMeter_ = new MatchMeter(QStringLiteral("Guitarra"), controller_.guitarLevel(), root);
        column->addWidget(guitarMeter_);
        if (live) {
            refMeter_ = new MatchMeter(QStringLiteral("Referência"), controller_.refLevel(), root);
            column->addWidget(refMeter_);
        }
        auto* cancel = matchOutlinedButton(root, QStringLiteral("Cancelar"));
        connect(cancel, &QPushButton::clicked, this, [this] { controller_.cancelRecording(); });
        column->addWidget(cancel);
    } else {
        // Any stage but recording gets this button. After the setup stage it offers to record
        // again, and while the controller is busy it is off with no reason shown.
        auto* record = matchFilledButton(root, stage == MatchStage::setup ? QStringLiteral("GRAVAR") : QStringLiteral("GRAVAR DE NOVO"),
                                         kMatchRecordRed, true);
        // A press while a reason applies records nothing: the button is off and the reason under it
        // says why, once.
        if (!locked) shownReason = controller_.blockReason();
        record->setEnabled(!locked && !shownReason);
        connect(record, &QPushButton::clicked, this, [this] { controller_.startRecording(); });
        column->addWidget(record);
        if (shownReason) column->addWidget(matchHint(root, *shownReason));
    }
    // An error with the same text as the reason shown above is not repeated. With no reason shown,
    // any error appears.
    if (controller_.error() && controller_.error() != shownReason)
        column->addWidget(matchNote(root, TavrixStatusIcon::errorCircle, TavrixTheme::dark().palette().error, *controller_.error()));
}

// While analysing, the busy view takes the whole column, without the title and without asking the
// subclass for a result.
QWidget* MatchPage::buildResult() {
    QVBoxLayout* column = nullptr;
    QWidget* root = matchColumnWidget(&column);
    if (controller_.stage() == MatchStage::analyzing) {
        column->addWidget(matchBusy(root, texts_.analysing));
        column->addStretch(1);
        return root;
    }
    column->addWidget(new ToneSectionTitle(QStringLiteral("3. RESULTADO"), nullptr, root));
    // A false return puts the waiting hint where the result would be.
    if (!addResult(root, column)) column->addWidget(matchHint(root, texts_.waiting));
    column->addStretch(1);
    return root;
}

QWidget* MatchPage::addListenChips(QWidget* root, QVBoxLayout* column, bool enabled, const QString& hint) {
    column->addSpacing(8);
    column->addWidget(new ToneSectionTitle(QStringLiteral("OUVIR (A/B)"), nullptr, root));
    const MatchListen listening = controller_.listening();
    // With neither take playing the selection is -1 and both chips are unchecked. Position 0 is
    // the original and 1 the clone, in the labels and in the callback alike.
    auto* chips = matchChipRow(root, {QStringLiteral("ORIGINAL"), QStringLiteral("CLONADO")},
                               listening == MatchListen::original ? 0 : listening == MatchListen::clone ? 1 : -1, enabled,
                               TavrixTheme::dark().palette().primary, [this](int i) {
                                   if (i == 0)
                                       controller_.listenOriginal();
                                   else
                                       controller_.listenClone();
                               });
    column->addWidget(chips);
    column->addWidget(matchHint(root, hint));
    return chips;
}

void MatchPage::addDone(QWidget* root, QVBoxLayout* column, const QString& fallback) {
    // The controller's own notice comes first; `fallback` is used only when there is none.
    column->addWidget(matchNote(root, TavrixStatusIcon::checkCircle, kMatchGreen, controller_.notice().value_or(fallback)));
    addRestart(root, column);
}

void MatchPage::addRestart(QWidget* root, QVBoxLayout* column) {
    auto* again = matchOutlinedButton(root, QStringLiteral("NOVA GRAVAÇÃO"));
    connect(again, &QPushButton::clicked, this, [this] { controller_.restart(); });
    column->addWidget(again);
}

}  // namespace tavrix
