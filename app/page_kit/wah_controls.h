#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QSlider;
class QTimer;

namespace tavrix {

// A level bar: filled to a share 0..1, empty without one, or a block sweeping to and fro when
// `moving` (a value the sheet cannot show). It shows where a pedal stands and takes no input: a
// screen reader meets it by its name as a progress bar whose value is the percentage (0..100),
// "automático" while it sweeps.
class WahMeterBar : public QWidget {
    Q_OBJECT
public:
    explicit WahMeterBar(QWidget* parent = nullptr);
    void present(std::optional<double> value, bool moving, const QColor& colour);
    std::optional<double> value() const { return value_; }
    // The percentage shown, none without a value or while sweeping.
    std::optional<int> shownPercent() const;
    // "42%", "automático", or empty without a value.
    QString valueText() const;
    bool isMoving() const { return moving_; }
    const QColor& colour() const { return colour_; }
    QSize sizeHint() const override { return {200, 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<double> value_;
    bool moving_ = false;
    QColor colour_;
    QString accessibleValue_;  // the value text a screen reader last heard of
    QTimer* sweep_ = nullptr;
    int phase_ = 0;
};

// One slider row of the sheet: label, slider, value text, and a caption under them. A screen
// reader hears the slider as the row shows it: its value the number `numberAt` gives for a position
// (50 for the 500 of 0..1000 shown as "50%"), its description the value text.
class WahSliderRow : public QWidget {
    Q_OBJECT
public:
    WahSliderRow(const QString& label, int minPosition, int maxPosition, std::function<double(int position)> numberAt,
                 const QString& caption, const QColor& accent, QWidget* parent = nullptr);
    // Shows a slider position (clamped to the range) and a value text without emitting.
    void present(int position, const QString& valueText);
    void setCaption(const QString& caption);
    QString label() const;
    QString valueText() const;
    QString caption() const;
    QSlider* slider() const { return slider_; }

signals:
    // A movement by the player.
    void moved(int position);

private:
    QLabel* label_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* value_ = nullptr;
    QLabel* caption_ = nullptr;
};

// Two handles on one track, 0..100 in whole steps, each labelled with its value and "%". A press
// takes the nearer handle (a press on a handle leaves it where it is) and reports at once.
class WahRangeSlider : public QWidget {
    Q_OBJECT
public:
    explicit WahRangeSlider(const QColor& accent, QWidget* parent = nullptr);
    // Shows the two values in ascending order, without emitting.
    void present(double a, double b);
    int lower() const { return lower_; }
    int upper() const { return upper_; }
    // Track x of a value, in widget coordinates.
    int xOf(int value) const;
    QSize sizeHint() const override { return {300, 52}; }
    QSize minimumSizeHint() const override { return {160, 52}; }

signals:
    void rangeChanged(int lower, int upper);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    int valueAt(int x) const;
    void moveHandle(int value);

    QColor accent_;
    int lower_ = 0;
    int upper_ = 100;
    int dragging_ = -1;  // 0 lower, 1 upper
    int focusHandle_ = 0;
};

}  // namespace tavrix
