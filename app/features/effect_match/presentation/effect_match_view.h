#pragma once

#include "features/effect_match/application/effect_match_controller.h"
#include "features/tone_match/presentation/tone_match_view.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace tavrix {

// The effect match page's body over its controller. [UI thread]
class EffectMatchView : public QWidget {
public:
    EffectMatchView(EffectMatchController& controller, MatchViewSeams seams, QWidget* parent = nullptr);
    ~EffectMatchView() override;

    bool twoColumns() const { return columns_->twoColumns(); }
    bool setupLocked() const { return controller_.busy(); }
    bool resultLocked() const { return controller_.busy() || controller_.phase() == EffectMatchPhase::applied; }

    // The card and comparison texts, as the page writes them.
    static QString frequencyText(double hz);
    static QStringList delayLines(const EffectMatchAnalysis& analysis);
    static QStringList chorusLines(const EffectMatchAnalysis& analysis);
    static QStringList reverbLines(const EffectMatchAnalysis& analysis);
    static QStringList comparisonLines(const EffectMatchAnalysis& analysis);

private:
    void scheduleRebuild();
    void rebuild();
    QStringList shownState() const;
    bool updateInPlace(const QStringList& shown);
    QWidget* buildSetup();
    QWidget* buildResult();
    QWidget* card(QWidget* parent, const QString& title, const QColor& colour, bool found, const QStringList& lines,
                  double confidence, bool use, int block);
    QWidget* comparisonBox(QWidget* parent, const EffectMatchAnalysis& analysis);

    EffectMatchController& controller_;
    MatchViewSeams seams_;
    MatchColumns* columns_ = nullptr;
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
