#pragma once

#include "engine/tavrix_engine_types.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace tavrix {

class TavrixEngineBridge;
class TavrixTimers;

// The tuner's state colours: grey without a reading, then green, amber and red at 5 and 15 cents.
QColor tunerStateColour(bool valid, double cents);

// The deviation bar: a track, the ±5 cent zone, a centre tick and a glowing needle in the state
// colour, dimmed when there is no reading.
class CentsMeter : public QWidget {
    Q_OBJECT
public:
    explicit CentsMeter(QWidget* parent = nullptr);

    void present(double cents, const QColor& colour, bool active);
    double cents() const { return cents_; }
    QColor colour() const { return colour_; }
    bool active() const { return active_; }
    // Where the needle's centre comes to rest on a meter `width` wide.
    static double needleCentre(double cents, double width);
    double needleCentre() const { return needleCentre(cents_, width()); }
    double needleOpacity() const { return active_ ? 1.0 : 0.2; }
    // Ends the running glides at their targets (screenshots).
    void settle();

    QSize sizeHint() const override { return {720, 72}; }
    QSize minimumSizeHint() const override { return {240, 72}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double cents_ = 0;
    QColor colour_;
    bool active_ = false;
    double shownFraction_ = 0.5;
    double shownOpacity_ = 0.2;
    QVariantAnimation* slide_ = nullptr;
    QVariantAnimation* fade_ = nullptr;
};

// The tuner page: the engine is in tuner mode for as long as the page exists.
class TavrixTunerScreen : public QWidget {
    Q_OBJECT
public:
    explicit TavrixTunerScreen(std::shared_ptr<TavrixEngineBridge> bridge, QWidget* parent = nullptr);
    // Polls on `timers` (tests step a fake clock).
    TavrixTunerScreen(std::shared_ptr<TavrixEngineBridge> bridge, std::shared_ptr<TavrixTimers> timers,
                      QWidget* parent = nullptr);
    ~TavrixTunerScreen() override;

    // What the page shows.
    const std::optional<TavrixTunerSnapshot>& snapshot() const { return snapshot_; }
    QString noteText() const;
    QString frequencyText() const;
    QString statusText() const;
    QColor stateColour() const;
    CentsMeter* meter() const { return meter_; }
    QToolButton* backButton() const { return back_; }
    // True from the page being shown until it goes.
    bool tunerModeOn() const { return tunerOn_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void enter();
    void leave();
    void poll();
    void redraw();

    std::shared_ptr<TavrixEngineBridge> bridge_;
    std::shared_ptr<TavrixTimers> timers_;
    std::optional<TavrixTunerSnapshot> snapshot_;
    bool tunerOn_ = false;
    QPointer<QObject> polling_;  // the poll timer's owner; deleting it cancels the timer
    QToolButton* back_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* frequency_ = nullptr;
    CentsMeter* meter_ = nullptr;
    QLabel* status_ = nullptr;
    QColor shownColour_;
};

}  // namespace tavrix
