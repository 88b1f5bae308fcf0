#pragma once

#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;

namespace tavrix {

// The Live page's round switch, 64 x 64: a caption on top and a state word below. Lit: the lit
// colour at 22 % behind a thick border in that colour, the word in it; unlit: no fill, a dark grey
// border and a white word. A change of state fades over 150 ms. Reached by Tab, pressed by Space or
// Enter, with the focus ring around it.
class TavrixRoundSwitch : public QAbstractButton {
    Q_OBJECT
public:
    TavrixRoundSwitch(const QString& caption, const QColor& litColour, QWidget* parent = nullptr);

    // Shows the state; animates when it changes.
    void present(bool lit, const QString& stateWord);
    bool isLit() const { return lit_; }
    const QString& caption() const { return caption_; }
    const QString& stateWord() const { return word_; }
    QSize sizeHint() const override { return {64, 64}; }
    QSize minimumSizeHint() const override { return {64, 64}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    QColor lit_colour_;
    QString word_;
    bool lit_ = false;
    double amount_ = 0.0;  // 0 unlit .. 1 lit, animated
    QVariantAnimation* fade_ = nullptr;
};

}  // namespace tavrix
