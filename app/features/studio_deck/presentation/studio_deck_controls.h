#pragma once

#include "features/studio_deck/domain/studio_chain.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace tavrix {

class StudioSpotlightCard : public QAbstractButton {
    Q_OBJECT
public:
    StudioSpotlightCard(const QString& title, const QString& value, StudioIcon icon, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {520, 96}; }
    QString value() const { return value_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString value_;
    StudioIcon icon_;
};

class AmpCabSpotlight : public QWidget {
    Q_OBJECT
public:
    AmpCabSpotlight(const QString& ampName, const QString& cabinetName, std::function<void()> tap,
                    QWidget* parent = nullptr);
    StudioSpotlightCard* cabCard() const { return cab_; }

private:
    StudioSpotlightCard* cab_ = nullptr;
};

// One quick knob: a 56 × 56 dial that a vertical drag turns (120 px for the whole range). With the
// focus, the arrows move it by one of the numbers it shows, Page Up and Page Down by ten, Home and
// End to either end; a screen reader meets a slider over those numbers (0..100).
class StudioKnob : public QWidget {
    Q_OBJECT
public:
    StudioKnob(const QString& label, double value, std::function<void(double)> changed, QWidget* parent = nullptr);
    void setValue(double value);
    double value() const { return value_; }
    // The number the knob shows, 0..100.
    int shownValue() const;
    // Turns the knob to a shown number, as a drag would (the owner then sets the value).
    void turnTo(int shown);
    QString valueText() const;
    QRect dialRect() const;
    // The value a drag of `dy` pixels (down positive) from `from` gives.
    static double dragged(double from, double dy);
    static QString shownNumber(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString label_;
    double value_;
    std::function<void(double)> changed_;
    bool dragging_ = false;
    double lastY_ = 0;
};

// The knob painter: track from 135° over 270°, the value arc, the pointer at 0.55 r.
void paintStudioKnob(QPainter& painter, const QRectF& dial, double value);

class QuickControlsPanel : public QWidget {
    Q_OBJECT
public:
    QuickControlsPanel(std::vector<std::pair<QString, double>> values, std::function<void(const QString&, double)> changed,
                       QWidget* parent = nullptr);
    double valueOf(const QString& label) const;
    StudioKnob* knob(const QString& label) const;
    const std::vector<StudioKnob*>& knobs() const { return knobs_; }
    static int knobWidth(int panelWidth) { return (panelWidth - 24) / 3; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {520, heightForWidth(520)}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<std::pair<QString, double>> values_;
    std::vector<StudioKnob*> knobs_;
};

}  // namespace tavrix
