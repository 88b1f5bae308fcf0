#pragma once

#include "features/effect_match/application/effect_match_controller.h"
#include "page_kit/match_page.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace tavrix {

// The effect match page's body over its controller. [UI thread]
class EffectMatchView : public MatchPage {
public:
    EffectMatchView(EffectMatchController& controller, MatchViewSeams seams, QWidget* parent = nullptr);

    bool resultLocked() const { return controller_.busy() || controller_.phase() == EffectMatchPhase::applied; }

    // The card and comparison texts, as the page writes them.
    static QString frequencyText(double hz);
    static QStringList delayLines(const EffectMatchAnalysis& analysis);
    static QStringList chorusLines(const EffectMatchAnalysis& analysis);
    static QStringList reverbLines(const EffectMatchAnalysis& analysis);
    static QStringList comparisonLines(const EffectMatchAnalysis& analysis);
    // Why a found effect is not marked for use, or empty when it is.
    static QString unmarkedReason(const EffectMatchAnalysis& analysis);

private:
    bool addResult(QWidget* root, QVBoxLayout* column) override;
    void addApply(QWidget* root, QVBoxLayout* column);
    QWidget* card(QWidget* parent, const QString& title, const QColor& colour, bool found, const QStringList& lines,
                  double confidence, bool use, int block, const QString& reason);
    QWidget* comparisonBox(QWidget* parent, const EffectMatchAnalysis& analysis);

    EffectMatchController& controller_;
};

}  // namespace tavrix
