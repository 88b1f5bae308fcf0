#pragma once

#include "features/tone_match/application/tone_match_controller.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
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
// the result column side by side, each scrolling by itself; narrower, one list. The page redraws
// both columns from its controller on every change. [UI thread]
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

// The tone match page's body over its controller. [UI thread]
class ToneMatchView : public QWidget {
public:
    ToneMatchView(ToneMatchController& controller, MatchViewSeams seams, QWidget* parent = nullptr);
    ~ToneMatchView() override;

    QLineEdit* nameField() const { return nameField_; }
    bool twoColumns() const { return columns_->twoColumns(); }
    bool setupLocked() const { return controller_.busy(); }
    bool resultLocked() const;

private:
    void scheduleRebuild();
    void rebuild();
    QStringList shownState() const;
    bool updateInPlace(const QStringList& shown);
    void forgetBuilt();
    QWidget* buildSetup();
    QWidget* buildResult();
    QWidget* measuresBox(const ToneMatchAnalysis& analysis, QWidget* parent);
    QWidget* chartBox(const QString& title, const ToneMatchAnalysis& analysis, bool spectra, QWidget* parent);

    ToneMatchController& controller_;
    MatchViewSeams seams_;
    MatchColumns* columns_ = nullptr;
    QLineEdit* nameField_ = nullptr;  // kept across redraws, so the typed name stays
    QString cabinetName_;
    QPointer<QObject> levelTimer_;
    QMetaObject::Connection changed_;
    bool rebuildPending_ = false;
    // What the last full redraw showed, levels and recording progress aside: while it holds, a
    // level or recording poll moves only the parts below instead of redrawing the page.
    QStringList built_;
    QPointer<QProgressBar> recordingBar_;
    QPointer<QLabel> recordingText_;
    QPointer<MatchMeter> guitarMeter_;
    QPointer<MatchMeter> refMeter_;
};

}  // namespace tavrix
