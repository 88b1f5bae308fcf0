#pragma once

#include "features/tone_match/application/match_controller.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace tavrix {

class MatchMeter;
class TavrixTimers;

// What a test replaces: the level timer and the open-file dialog (a path, or none when cancelled).
struct MatchViewSeams {
    std::shared_ptr<TavrixTimers> timers;
    std::function<std::optional<QString>(QWidget* parent, const QString& title)> pickWav;
};

// The scrolling columns shared by both match pages: from 1000 wide, the setup column (430) and
// the result column side by side, each scrolling by itself; narrower, one list. [UI thread]
class MatchColumns : public QWidget {
public:
    static constexpr int kTwoColumnWidth = 1000;
    static constexpr int kSetupWidth = 430;

    explicit MatchColumns(QWidget* parent = nullptr);
    bool twoColumns() const { return twoColumns_; }
    // Replaces both columns, keeping where each one was scrolled to.
    void show(QWidget* setup, QWidget* result);
    std::function<void()> onModeChange;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    bool twoColumns_ = false;
    QScrollArea* setupScroll_ = nullptr;
    QScrollArea* resultScroll_ = nullptr;
    QScrollArea* singleScroll_ = nullptr;
    QWidget* line_ = nullptr;
};

// The texts by which one match page's frame differs from the other's.
struct MatchPageTexts {
    QString liveChip;
    QString liveHint;
    QString fileHint;
    QString fileDialogTitle;
    QString playLive;
    QString playFile;
    // A note under the playing hint, when the match has one.
    std::optional<QString> recordNote;
    QStringList analysing;
    QString waiting;
    // The gap between the "Referência" label and its choice (the style's when negative).
    int referenceGap = -1;
};

// The body both match pages share over their controller: the banner, the two columns, the whole
// setup column with its meters and recording, and the frame of the result column. A change of
// what the controller shows rebuilds both columns (from the event loop), the focus passing to the
// control that takes the focused one's place (the same choice, when it is still there); a level
// or progress update moves the meters, the bar and the recording text in place, so focus, scroll
// position, a click in flight and the accessibility tree stay. [UI thread]
class MatchPage : public QWidget {
public:
    ~MatchPage() override;

    bool twoColumns() const { return columns_->twoColumns(); }
    bool setupLocked() const { return controller_.busy(); }

protected:
    // `banner` is the page's introduction above both columns.
    MatchPage(MatchController& controller, MatchViewSeams seams, const QString& banner, MatchPageTexts texts, QWidget* parent);
    // The end of a page's construction: the source by the inputs, the level timer and the first build.
    void start();
    void scheduleRebuild();

    // Called before each build of the columns.
    virtual void beforeBuild() {}
    // Rows under the "2. GRAVAR" title.
    virtual void addRecordRows(QWidget* /*root*/, QVBoxLayout* /*column*/) {}
    // The result column under its title; false when there is no result to show yet.
    virtual bool addResult(QWidget* root, QVBoxLayout* column) = 0;

    // The A/B chips and their hint.
    QWidget* addListenChips(QWidget* root, QVBoxLayout* column, bool enabled, const QString& hint);
    // The success note with `notice` (or `fallback`) and "NOVA GRAVAÇÃO".
    void addDone(QWidget* root, QVBoxLayout* column, const QString& fallback);
    void addRestart(QWidget* root, QVBoxLayout* column);

private:
    void rebuild();
    void showLevels();
    QWidget* buildSetup();
    void addSource(QWidget* root, QVBoxLayout* column, bool live, bool locked);
    void addRecording(QWidget* root, QVBoxLayout* column, bool live, bool locked);
    QWidget* buildResult();
    QString recordingText() const;

    MatchController& controller_;
    MatchViewSeams seams_;
    MatchPageTexts texts_;
    MatchColumns* columns_ = nullptr;
    QPointer<QObject> levelTimer_;
    QMetaObject::Connection changed_;
    QMetaObject::Connection levels_;
    bool rebuildPending_ = false;
    // The parts a level or progress update moves, from the last build.
    QPointer<QProgressBar> recordingBar_;
    QPointer<QLabel> recordingText_;
    QPointer<MatchMeter> guitarMeter_;
    QPointer<MatchMeter> refMeter_;
};

}  // namespace tavrix
