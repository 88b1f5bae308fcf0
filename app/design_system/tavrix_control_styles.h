#pragma once

#include <QColor>
#include <QComboBox>
#include <QProxyStyle>
#include <QString>

class QSlider;

namespace tavrix {

// One look per kind of toolkit control, in the theme's colours. Scroll bars, sliders, text fields
// and check boxes take theirs from the application (TavrixTheme::apply); a slider in a page's own accent
// takes tavrixSliderStyle.

// A thin rounded scroll bar without arrow buttons.
QString tavrixScrollBarStyle();
// A slider's groove, filled part and round handle in `accent`.
QString tavrixSliderStyle(const QColor& accent);
void tavrixStyleSlider(QSlider* slider, const QColor& accent);
// A drop-down list: a rounded surface box, its list in the same colours.
QString tavrixComboBoxStyle();
// A text field: the drop-down's box, its outline in the accent while it has focus.
QString tavrixTextFieldStyle();

// The app's drop-down list: the style above, its own chevron (a style-sheeted box loses the
// toolkit's arrow), and the wheel only while it has focus. The current item, when longer than the
// box, is cut with "…" and whole in the tool tip (a screen reader has it whole as the value). Its
// open list stays inside the window (tavrixKeepListInWindow).
class TavrixComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TavrixComboBox(QWidget* parent = nullptr);
    void initStyleOption(QStyleOptionComboBox* option) const override;
    void showPopup() override;
    // Its items are names that may be long: it asks for the width of a short one, not the
    // longest, and lets its layout give it the rest. Before it is first measured.
    void askForShortNames();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString shownText(const QStyleOptionComboBox& option) const;
    void updateTip();

    bool tipIsWhole_ = false;
};

// The application's style under the style sheet: check box indicators of 20 px with a visible
// outline when unchecked and the accent with a tick when checked.
class TavrixControlStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    static constexpr int kIndicator = 20;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr, const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace tavrix
