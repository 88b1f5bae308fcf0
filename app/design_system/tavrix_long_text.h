#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>

namespace tavrix {

// A player's name with no blank to wrap at (a file name, a name typed as one long word) would widen
// its label and push what stands beside it out of the window. Shown with a zero-width break chance
// between every two characters of each word longer than ten, a word-wrapped label breaks it
// anywhere it must; it still wraps at blanks first, and short words stay as they are.
QString tavrixBreakAnywhere(const QString& text);
// The same, where the room is known: only words wider than `width` are broken.
QString tavrixBreakWiderThan(const QString& text, const QFontMetrics& metrics, int width);
// The text as written, without the break chances.
QString tavrixUnbroken(const QString& shown);
// Shows `text` whole in a word-wrapped `label` that breaks long words anywhere; its accessible name
// keeps the text as written.
void tavrixSetBreakableText(QLabel* label, const QString& text);
// The same for a sentence around a name: `frame` with `name` in its first "%1", only the name broken
// anywhere (the sentence's own words wrap at blanks as they always do).
void tavrixSetBreakableName(QLabel* label, const QString& frame, const QString& name);
// A label whose text can be selected copies it as written, without the break chances.
void tavrixCopyUnbroken(QLabel* label);

// A one-line label for a name in a row: it asks for no width of its own (a layout that places it
// by its alignment gives it its text's width) and shows its text cut with "…" to the width it is
// given when the text is longer; the tool tip (then) and the accessible
// name (always) have it whole.
class TavrixElidedLabel : public QLabel {
public:
    explicit TavrixElidedLabel(QWidget* parent = nullptr);
    void setWholeText(const QString& text);
    // `frame` with `name` in its first "%1": only the name is cut, so the words and quotes around it
    // stay (one that does not fit even with a bare "…" is cut as a whole).
    void setElidedName(const QString& frame, const QString& name);
    QString wholeText() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString frame_ = QStringLiteral("%1");
    QString name_;
};

// A push button of a list row whose lines (a name, a date or summary under it) are each cut with
// "…" to the button's width when longer, instead of widening the row and pushing the buttons
// beside it out of the window; the tool tip has the first line whole then. `padding`: the style
// sheet's left plus right padding. It needs no width (its hint is its lines whole, which a layout
// ignores under the policy it starts with).
class TavrixElidedButton : public QPushButton {
public:
    TavrixElidedButton(const QStringList& lines, int padding, QWidget* parent = nullptr);
    // New lines; `tip`, when given, is the tool tip while a line is cut instead of the first line.
    void setLines(const QStringList& lines, const QString& tip = {});
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QStringList lines_;
    QString tip_;
    int padding_;
};

}  // namespace tavrix
