#pragma once

#include "features/songs/application/song_playback_controller.h"

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolButton;

namespace tavrix {

// The song page's transport: the preview's play/pause, stop and "GUITAR REDUCTION", or the
// reduction view of the prepared song. It shows what it is given and reports presses.
class SongTransportPanel : public QFrame {
    Q_OBJECT
public:
    explicit SongTransportPanel(QWidget* parent = nullptr);

    // The normal view: the selected track's title (none without one), the preview flag and why the
    // preview stopped by itself, when its file failed (empty otherwise).
    void showNormal(const std::optional<QString>& title, bool previewPlaying, const QString& previewError = QString());
    void showReduction(const SongPlaybackState& state);
    // Whether the stems have reached the mixer: until then play and stop are greyed out.
    void setStemsLoaded(bool loaded);

    QToolButton* playButton() const { return play_; }
    QToolButton* stopButton() const { return stop_; }
    QPushButton* reductionButton() const { return reduction_; }
    QLabel* fileName() const { return fileName_; }
    QLabel* status() const { return status_; }
    QLabel* errorText() const { return error_; }
    // The lines that say a song's file failed as it played: the preview's, the stems'.
    QLabel* previewError() const { return previewError_; }
    QLabel* stemsError() const { return stemsError_; }
    QLabel* approximationNotice() const { return notice_; }
    QLabel* intensityLabel() const { return intensityLabel_; }
    QSlider* intensitySlider() const { return slider_; }
    QToolButton* loopButton() const { return loop_; }
    QToolButton* stemsPlayButton() const { return stemsPlay_; }
    QToolButton* stemsStopButton() const { return stemsStop_; }
    QPushButton* backButton() const { return back_; }

    // The notice over an approximate separation.
    static QString approximationText();

signals:
    void playPressed();
    void stopPressed();
    void reductionPressed();
    void intensityMoved(double intensity);
    void loopPressed();
    void stemsPlayPressed();
    void stemsStopPressed();
    void backPressed();

private:
    // Shows `text` on `line`, an alert a screen reader announces when the text is new.
    static void showFailureLine(QLabel* line, const QString& text);

    QWidget* normal_ = nullptr;
    QWidget* reductionView_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* previewError_ = nullptr;
    QToolButton* play_ = nullptr;
    QToolButton* stop_ = nullptr;
    QPushButton* reduction_ = nullptr;
    QLabel* fileName_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* stemsError_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* notice_ = nullptr;
    QWidget* readyControls_ = nullptr;
    QLabel* intensityLabel_ = nullptr;
    QSlider* slider_ = nullptr;
    QToolButton* loop_ = nullptr;
    QToolButton* stemsPlay_ = nullptr;
    bool stemsLoaded_ = false;
    QToolButton* stemsStop_ = nullptr;
    QPushButton* back_ = nullptr;
};

}  // namespace tavrix
