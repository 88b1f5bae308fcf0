#pragma once

#include "features/stage_desk/application/stage_desk_values.h"

#include <QColor>
#include <QFrame>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace tavrix {

// The Stage Desk's colours: orange for the PA and the first beat, teal for monitors and the other
// beats, amber for warnings and hot levels, green for levels below -6 dB.
struct StageDeskColours {
    static QColor orange();
    static QColor teal();
    static QColor amber();
    static QColor green();
    static QColor clipRed();
};

// A titled block with an optional accent on its left edge and an optional trailing button.
class StageCard : public QFrame {
    Q_OBJECT
public:
    StageCard(const QString& title, const QColor& accent, QWidget* parent = nullptr);
    QVBoxLayout* body() const { return body_; }
    QLabel* title() const { return title_; }
    void setTrailing(QWidget* trailing);

private:
    QLabel* title_ = nullptr;
    QWidget* header_ = nullptr;
    QVBoxLayout* body_ = nullptr;
};

QLabel* stageNote(const QString& text, QWidget* parent);
QWidget* stageWarn(const QString& text, QWidget* parent);
QWidget* stageKeyValue(const QString& key, const QString& value, QWidget* parent);

// A caption above a drop-down list; the current value shows only when it is one of the options.
QWidget* stageChoice(const QString& caption, const std::vector<std::pair<QString, int>>& options, int current,
                     std::function<void(int)> chosen, QWidget* parent);

// Caption, slider and value text in 0.5 dB steps.
QWidget* stageDbSlider(const QString& caption, StageDbScale scale, double value, std::function<void(double)> changed,
                       QWidget* parent);
// Caption, logarithmic slider and value text.
QWidget* stageHzSlider(const QString& caption, StageHzScale scale, double value, std::function<void(double)> changed,
                       QWidget* parent);

// One live meter row: label, bar with hold marker, value text. Reads its values when it paints.
class StageMeterRow : public QWidget {
    Q_OBJECT
public:
    struct Values {
        double level = 0;
        double hold = 0;
        bool clip = false;
    };
    StageMeterRow(const QString& label, std::function<Values()> read, QWidget* parent = nullptr);
    QString label() const { return label_; }
    QString valueText() const;
    int paints() const { return paints_; }
    QSize sizeHint() const override { return {360, 24}; }
    QSize minimumSizeHint() const override { return {240, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    std::function<Values()> read_;
    int paints_ = 0;
};

// One light per beat of the bar: the lit one orange on beat 1, teal on the others.
class StageBeatLights : public QWidget {
    Q_OBJECT
public:
    // lit: the index of the lit light, or -1.
    StageBeatLights(std::function<int()> beats, std::function<int()> lit, QWidget* parent = nullptr);
    int litLight() const { return lit_(); }
    QColor lightColour(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<int()> beats_;
    std::function<int()> lit_;
};

}  // namespace tavrix
