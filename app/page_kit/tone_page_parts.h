#pragma once

#include "design_system/tavrix_status_icons.h"

#include <QColor>
#include <QLabel>
#include <QString>

#include <array>

class QPushButton;
class QWidget;

namespace tavrix {

class TavrixElidedLabel;

// Building blocks the tone library page, its panels and the item detail share, so they look alike.
// [UI thread]

const QColor& toneAccent();
const QColor& toneGrey();
QColor toneGreen();
QColor toneAmber();
QColor toneRed();

// A label that lays its wrapped text out once per width: a page's layouts ask each label its height
// for the same width several times over, and a plain label lays the text out again every time.
class ToneLabel : public QLabel {
public:
    using QLabel::QLabel;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // The heights measured for the text (and wrapping and alignment) last seen.
    mutable QString measuredText_;
    mutable bool measuredWrap_ = false;
    mutable Qt::Alignment measuredAlignment_;
    mutable std::array<std::pair<int, int>, 3> heights_{};
    mutable int measured_ = 0;
};

// Text from files (names, messages, tags, paths) is never read as markup.
QLabel* tonePlainLabel(const QString& text, QWidget* parent, int pointSize = 13, const QColor& color = {},
                       bool bold = false);
// A name on one line, in the plain label's look: `frame` with `name` in its "%1", the name cut with
// "…" to the room the label has (see TavrixElidedLabel).
TavrixElidedLabel* toneElidedName(const QString& frame, const QString& name, QWidget* parent, int pointSize = 13,
                                  const QColor& color = {}, bool bold = false);
QLabel* toneIcon(TavrixStatusIcon icon, const QColor& color, int size, QWidget* parent);
// An icon and a text in one colour, as the count chips and status chips show them.
QWidget* toneChip(TavrixStatusIcon icon, const QColor& color, const QString& text, QWidget* parent);

QPushButton* toneFilledButton(const QString& text, QWidget* parent);
QPushButton* toneOutlinedButton(const QString& text, QWidget* parent, const QColor& color = {});
QPushButton* toneTextButton(const QString& text, QWidget* parent, const QColor& color = {});
// The one look of the page's text fields: dense, filled, a thin border that takes the accent while
// focused, the hint in grey.
QString toneFieldStyle();

}  // namespace tavrix
