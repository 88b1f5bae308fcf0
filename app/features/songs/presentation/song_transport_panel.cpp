/*
 * Builds two views in one card, plain preview transport and reduction view, and shows one of them
 * at a time. The constructor creates the widgets once; after that showNormal and showReduction
 * only rewrite their text, visibility and enabled state from what the caller passes in. Presses
 * and slider moves leave as signals and start no playback here, so the caller answers them with a
 * new call to one of the show methods. The only state kept beside the widgets is whether the stems
 * are loaded, which setStemsLoaded sets and showReduction applies again.
 */
#include "features/songs/presentation/song_transport_panel.h"

#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"
#include "features/songs/presentation/song_page_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

// QSlider counts in whole numbers, so an intensity of 0 to 1 is spread over 1000 steps: position
// 375 stands for 0.375.
constexpr int kSliderSteps = 1000;

// Word wrap lets a long title or error grow downwards instead of forcing the panel wider.
QLabel* transportLabel(QWidget* parent, const QString& name, TavrixTextRole role) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    TavrixTheme::setTextRole(label, role);
    return label;
}

}  // namespace

// The text depends on no state, so the constructor sets it once, as both the notice's text and its
// accessible name.
QString SongTransportPanel::approximationText() {
    return QString::fromUtf8(
        "Protótipo: a redução usa uma aproximação genérica de guitarra (ponte de desenvolvimento), não o modelo "
        "definitivo TAVRIX. Vocal, baixo e bateria permanecem sempre audíveis; em 100% a guitarra fica na redução "
        "máxima possível deste mecanismo, não em silêncio total. Qualidade final chega na Fase 2.");
}

// Each view is a plain widget with its own layout inside the outer one, so hiding that widget
// takes its whole content away in one call. Children have Qt parents, which delete them with the
// panel.
SongTransportPanel::SongTransportPanel(QWidget* parent) : QFrame(parent) {
    const auto& palette = TavrixTheme::dark().palette();
    const QColor green = QColor::fromRgb(kSongAccentRgb);
    setObjectName(QStringLiteral("tavrixCard"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 12);
    // Shown one at a time; hidden, the other takes no room.
    normal_ = new QWidget(this);
    auto* normal = normal_;
    auto* normalLayout = new QVBoxLayout(normal);
    normalLayout->setContentsMargins(0, 0, 0, 0);
    title_ = transportLabel(normal, QStringLiteral("transportTitle"), TavrixTextRole::bodyLarge);
    normalLayout->addWidget(title_);
    previewError_ = transportLabel(normal, QStringLiteral("transportPreviewError"), TavrixTextRole::bodyMedium);
    previewError_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.error.name()));
    tavrixReadAsAlert(previewError_);
    // Stays hidden until showFailureLine has a text for it.
    previewError_->hide();
    normalLayout->addWidget(previewError_);
    auto* buttons = new QHBoxLayout;
    play_ = songSymbolButton(normal, QStringLiteral("▶"), QStringLiteral("Tocar"));
    play_->setObjectName(QStringLiteral("transportPlay"));
    connect(play_, &QToolButton::clicked, this, &SongTransportPanel::playPressed);
    buttons->addWidget(play_);
    stop_ = songSymbolButton(normal, QStringLiteral("■"), QStringLiteral("Parar"));
    stop_->setObjectName(QStringLiteral("transportStop"));
    connect(stop_, &QToolButton::clicked, this, &SongTransportPanel::stopPressed);
    buttons->addWidget(stop_);
    reduction_ = new QPushButton(QString::fromUtf8("🎸 GUITAR REDUCTION"), normal);
    reduction_->setObjectName(QStringLiteral("transportReduction"));
    // Same wording as the button's text without the emoji, which a screen reader could otherwise
    // speak as part of the name.
    reduction_->setAccessibleName(QStringLiteral("GUITAR REDUCTION"));
    reduction_->setMinimumHeight(40);
    reduction_->setStyleSheet(tavrixAccentFilledButtonStyle(green));
    connect(reduction_, &QPushButton::clicked, this, &SongTransportPanel::reductionPressed);
    buttons->addWidget(reduction_);
    // The stretch takes the spare width, keeping the buttons together at the left.
    buttons->addStretch(1);
    normalLayout->addLayout(buttons);

    outer->addWidget(normal);
    reductionView_ = new QWidget(this);
    auto* reduction = reductionView_;
    auto* layout = new QVBoxLayout(reduction);
    layout->setContentsMargins(0, 0, 0, 0);
    fileName_ = transportLabel(reduction, QStringLiteral("reductionFileName"), TavrixTextRole::bodyLarge);
    layout->addWidget(fileName_);
    status_ = transportLabel(reduction, QStringLiteral("reductionStatus"), TavrixTextRole::bodyMedium);
    layout->addWidget(status_);
    stemsError_ = transportLabel(reduction, QStringLiteral("reductionPlaybackError"), TavrixTextRole::bodyMedium);
    stemsError_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.error.name()));
    tavrixReadAsAlert(stemsError_);
    stemsError_->hide();
    layout->addWidget(stemsError_);
    progress_ = new QProgressBar(reduction);
    // Equal limits of 0 make a QProgressBar a busy indicator without a percentage, so no value is
    // ever set on it; showReduction only shows or hides it.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(6);
    progress_->setAccessibleName(QStringLiteral("Processando"));
    layout->addWidget(progress_);
    // Tells why processing failed, while stemsError_ tells why a ready song stopped playing. They
    // belong to different statuses, so showReduction never has both visible.
    error_ = transportLabel(reduction, QStringLiteral("reductionError"), TavrixTextRole::bodyMedium);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.error.name()));
    layout->addWidget(error_);
    notice_ = transportLabel(reduction, QStringLiteral("reductionNotice"), TavrixTextRole::bodyMedium);
    notice_->setText(approximationText());
    notice_->setAccessibleName(approximationText());
    notice_->setStyleSheet(QStringLiteral("QLabel { background: rgba(255, 193, 7, 0.14); border: 1px solid"
                                          " rgba(255, 193, 7, 0.5); border-radius: 8px; padding: 8px; color: %1; }")
                               .arg(palette.mainText.name()));
    layout->addWidget(notice_);
    // Groups the controls that make sense only for a ready song, so that one setVisible call
    // covers the slider, its label and the stems' buttons.
    readyControls_ = new QWidget(reduction);
    auto* readyLayout = new QVBoxLayout(readyControls_);
    readyLayout->setContentsMargins(0, 0, 0, 0);
    intensityLabel_ = transportLabel(readyControls_, QStringLiteral("reductionIntensity"), TavrixTextRole::labelLarge);
    readyLayout->addWidget(intensityLabel_);
    slider_ = new QSlider(Qt::Horizontal, readyControls_);
    slider_->setObjectName(QStringLiteral("reductionSlider"));
    slider_->setAccessibleName(QStringLiteral("GUITAR REDUCTION"));
    slider_->setRange(0, kSliderSteps);
    // Page Up and Down move by tens of per cent, as the label counts.
    slider_->setPageStep(kSliderSteps / 10);
    // valueChanged fires for drags and keys but also for setValue, which is why showReduction
    // blocks the slider's signals while it writes. The cast keeps the division from being done in
    // integers, where each position below 1000 would give 0.
    connect(slider_, &QSlider::valueChanged, this,
            [this](int value) { emit intensityMoved(static_cast<double>(value) / kSliderSteps); });
    readyLayout->addWidget(slider_);
    auto* stems = new QHBoxLayout;
    loop_ = songSymbolButton(readyControls_, QStringLiteral("🔁"), QStringLiteral("Repetir"));
    loop_->setObjectName(QStringLiteral("reductionLoop"));
    loop_->setCheckable(true);
    // A checkable button flips itself on a click, before the caller has answered; the next
    // showReduction sets it to the real loop state. Listening to clicked rather than toggled
    // matters, because setChecked does not emit clicked and so cannot be mistaken for a press.
    connect(loop_, &QToolButton::clicked, this, &SongTransportPanel::loopPressed);
    stems->addWidget(loop_);
    stemsPlay_ = songSymbolButton(readyControls_, QStringLiteral("▶"), QStringLiteral("Tocar"));
    stemsPlay_->setObjectName(QStringLiteral("reductionPlay"));
    connect(stemsPlay_, &QToolButton::clicked, this, &SongTransportPanel::stemsPlayPressed);
    stems->addWidget(stemsPlay_);
    stemsStop_ = songSymbolButton(readyControls_, QStringLiteral("■"), QStringLiteral("Parar"));
    stemsStop_->setObjectName(QStringLiteral("reductionStop"));
    connect(stemsStop_, &QToolButton::clicked, this, &SongTransportPanel::stemsStopPressed);
    stems->addWidget(stemsStop_);
    stems->addStretch(1);
    readyLayout->addLayout(stems);
    layout->addWidget(readyControls_);
    // Sits in the reduction view but outside readyControls_, so the way back stays available while
    // a song is processing, after a failure and with no song at all.
    back_ = new QPushButton(QString::fromUtf8("Voltar para reprodução normal"), reduction);
    back_->setObjectName(QStringLiteral("reductionBack"));
    back_->setAccessibleName(back_->text());
    back_->setStyleSheet(tavrixAccentTextButtonStyle(green));
    connect(back_, &QPushButton::clicked, this, &SongTransportPanel::backPressed);
    // The alignment keeps the button at its own width instead of stretching it across the card.
    layout->addWidget(back_, 0, Qt::AlignLeft);
    outer->addWidget(reduction);
    // Has to come last, since it touches widgets of both views. The panel starts in the normal
    // view with no title and its three buttons disabled.
    showNormal(std::nullopt, false);
}

void SongTransportPanel::showFailureLine(QLabel* line, const QString& text) {
    // Compared before setText replaces the old text. Repeating the same error on each refresh
    // announces it once; clearing the line and then setting that error again announces it again.
    const bool news = !text.isEmpty() && text != line->text();
    line->setText(text);
    line->setVisible(!text.isEmpty());
    // Sent after the line has its new text and is visible, so the alert refers to what is already
    // there.
    if (news) tavrixSendAlert(line);
}

// A missing title means no selected track: the title line goes away and play, stop and reduction
// are disabled. A title that is present but empty still counts as a track.
void SongTransportPanel::showNormal(const std::optional<QString>& title, bool previewPlaying, const QString& previewError) {
    reductionView_->hide();
    normal_->show();
    title_->setVisible(title.has_value());
    title_->setText(title.value_or(QString()));
    // Without a track the error is replaced by an empty text, which also clears the line, so an
    // old failure does not outlive its selection.
    showFailureLine(previewError_, title ? previewError : QString());
    // The casts are needed because a braced list in a range-based for must have one element type,
    // and these pointers are of two button classes.
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(play_), static_cast<QAbstractButton*>(stop_),
                                    static_cast<QAbstractButton*>(reduction_)}) {
        button->setEnabled(title.has_value());
    }
    play_->setText(previewPlaying ? QStringLiteral("⏸") : QStringLiteral("▶"));
    // One button both plays and pauses, so its tooltip and accessible name have to change with the
    // symbol.
    play_->setToolTip(previewPlaying ? QStringLiteral("Pausar") : QStringLiteral("Tocar"));
    play_->setAccessibleName(play_->toolTip());
}

// Derives each part's visibility from the song's status alone: the progress bar while decoding or
// separating, the error after a failure, the controls when ready. It can be called as often as the
// state changes.
void SongTransportPanel::showReduction(const SongPlaybackState& state) {
    normal_->hide();
    reductionView_->show();
    const auto& song = state.song;
    fileName_->setVisible(song.has_value());
    status_->setVisible(song.has_value());
    const bool busy = song && (song->status == SongProcessingStatus::decoding || song->status == SongProcessingStatus::separating);
    progress_->setVisible(busy);
    const bool failed = song && song->status == SongProcessingStatus::failed;
    const bool ready = song && song->status == SongProcessingStatus::ready;
    error_->setVisible(failed);
    notice_->setVisible(ready && song->separationIsApproximation);
    readyControls_->setVisible(ready);
    // Runs before the early return, so a song that is gone or no longer ready also clears the
    // playback error.
    showFailureLine(stemsError_, ready ? state.playbackError : QString());
    // With no song the song-specific parts have just been hidden, so their old texts can stay;
    // only the back button remains.
    if (!song) return;
#ifdef Q_OS_WIN
    const int slash = std::max(song->sourcePath.lastIndexOf(QLatin1Char('/')), song->sourcePath.lastIndexOf(QLatin1Char('\\')));
#else
    // Here a backslash is an ordinary character of a file name.
    const int slash = song->sourcePath.lastIndexOf(QLatin1Char('/'));
#endif
    // When no separator is found the index is -1, so mid(0) keeps the whole path as the name.
    fileName_->setText(song->sourcePath.mid(slash + 1));
    // Without a default, a compiler that checks switches over enums can point out a status added
    // later; such a status would leave the previous text standing.
    switch (song->status) {
    case SongProcessingStatus::decoding: status_->setText(QStringLiteral("Carregando arquivo...")); break;
    case SongProcessingStatus::separating:
        status_->setText(QStringLiteral("Processando Guitar Reduction (pode levar 1-2 min)..."));
        break;
    case SongProcessingStatus::ready: status_->setText(QStringLiteral("Pronto")); break;
    case SongProcessingStatus::failed: status_->setText(QStringLiteral("Falha no processamento")); break;
    }
    // Written in every status but visible only after a failure. The fallback covers a missing
    // message, not one that is present and empty.
    error_->setText(song->errorMessage.value_or(QStringLiteral("Erro desconhecido")));
    // Rounded to whole per cent for the label only: 0.375 reads 38%, while the slider below stands
    // at 375.
    const long percent = std::lround(state.reductionIntensity * 100.0);
    intensityLabel_->setText(QStringLiteral("GUITAR REDUCTION: ") + QString::number(percent) + QStringLiteral("%"));
    {
        // Without the blocker, setValue would emit intensityMoved and report the shown state back
        // as if the user had moved the slider.
        const QSignalBlocker blocker(slider_);
        slider_->setValue(static_cast<int>(std::lround(state.reductionIntensity * kSliderSteps)));
    }
    loop_->setChecked(state.isLooping);
    loop_->setStyleSheet(QStringLiteral("QToolButton { font-size: 18px; border-radius: 8px; background: %1; }")
                             .arg(state.isLooping ? QStringLiteral("rgba(43, 217, 145, 0.3)") : QStringLiteral("transparent")));
    loop_->setToolTip(state.isLooping ? QStringLiteral("Repetir: ligado") : QStringLiteral("Repetir: desligado"));
    loop_->setAccessibleName(loop_->toolTip());
    // Follows the remembered flag, not the state, so a refresh before the stems are loaded keeps
    // both buttons disabled.
    stemsPlay_->setEnabled(stemsLoaded_);
    stemsStop_->setEnabled(stemsLoaded_);
    stemsPlay_->setText(state.isPlaying ? QStringLiteral("⏸") : QStringLiteral("▶"));
    stemsPlay_->setToolTip(state.isPlaying ? QStringLiteral("Pausar") : QStringLiteral("Tocar"));
    stemsPlay_->setAccessibleName(stemsPlay_->toolTip());
}

// The flag is stored as well as applied because showReduction sets both buttons again. Nothing
// else changes it, so it holds across songs until the next call.
void SongTransportPanel::setStemsLoaded(bool loaded) {
    stemsLoaded_ = loaded;
    stemsPlay_->setEnabled(loaded);
    stemsStop_->setEnabled(loaded);
}

}  // namespace tavrix
