#include "design_system/tavrix_long_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tavrix {

namespace {

constexpr QChar kBreakChance(0x200B);  // ZERO WIDTH SPACE
// A word this long or shorter fits any room the app gives a name, and is kept whole.
constexpr int kWholeWord = 10;

}  // namespace

QString tavrixBreakAnywhere(const QString& text) {
    const QString plain = tavrixUnbroken(text);
    // The characters as the reader sees them: never split inside an accented letter or a flag.
    QStringList graphemes;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, plain);
    qsizetype from = 0;
    for (qsizetype to = finder.toNextBoundary(); to > 0; to = finder.toNextBoundary()) {
        graphemes << plain.mid(from, to - from);
        from = to;
    }
    QString out;
    out.reserve(plain.size() * 2);
    qsizetype wordStart = 0;
    const auto endWord = [&](qsizetype end) {
        if (end - wordStart > kWholeWord) {
            for (qsizetype i = wordStart; i < end; ++i) {
                if (i > wordStart) out += kBreakChance;
                out += graphemes[i];
            }
        } else {
            for (qsizetype i = wordStart; i < end; ++i) out += graphemes[i];
        }
    };
    for (qsizetype i = 0; i < graphemes.size(); ++i) {
        if (!graphemes[i].front().isSpace()) continue;
        endWord(i);
        out += graphemes[i];
        wordStart = i + 1;
    }
    endWord(graphemes.size());
    return out;
}

QString tavrixUnbroken(const QString& shown) {
    QString out = shown;
    return out.remove(kBreakChance);
}

void tavrixSetBreakableText(QLabel* label, const QString& text) {
    label->setWordWrap(true);
    label->setText(tavrixBreakAnywhere(text));
    label->setAccessibleName(text);
}

TavrixElidedLabel::TavrixElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TavrixElidedLabel::setWholeText(const QString& text) {
    whole_ = text;
    setAccessibleName(text);
    elide();
    updateGeometry();
}

QSize TavrixElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize TavrixElidedLabel::sizeHint() const {
    // The toolkit's hint for the text shown, padding and all, widened by what is cut from it.
    const QSize shown = QLabel::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    return {shown.width() + metrics.horizontalAdvance(whole_) - metrics.horizontalAdvance(text()), shown.height()};
}

void TavrixElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void TavrixElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A style sheet or text role that changes the font changes what fits.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void TavrixElidedLabel::elide() {
    // Until a layout gives it a width, it has none to cut to.
    const int room = testAttribute(Qt::WA_Resized) ? contentsRect().width() - 2 * margin() : QWIDGETSIZE_MAX;
    const QString shown = fontMetrics().elidedText(whole_, Qt::ElideRight, std::max(0, room));
    if (shown != text()) setText(shown);
    setToolTip(shown == whole_ ? QString() : whole_);
}

TavrixElidedButton::TavrixElidedButton(const QStringList& lines, int padding, QWidget* parent)
    : QPushButton(parent), lines_(lines), padding_(padding) {
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    elide();
}

QSize TavrixElidedButton::sizeHint() const { return {0, QPushButton::sizeHint().height()}; }
QSize TavrixElidedButton::minimumSizeHint() const { return {0, QPushButton::minimumSizeHint().height()}; }

void TavrixElidedButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    elide();
}

void TavrixElidedButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void TavrixElidedButton::elide() {
    const QFontMetrics metrics(font());
    const int room = testAttribute(Qt::WA_Resized) ? std::max(0, width() - padding_ - 2) : QWIDGETSIZE_MAX;
    QStringList shown;
    bool cut = false;
    for (const QString& line : lines_) {
        shown << metrics.elidedText(line, Qt::ElideRight, room);
        cut = cut || shown.back() != line;
    }
    // "&" would mark a shortcut key.
    const QString text = shown.join(QLatin1Char('\n')).replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (text != this->text()) setText(text);
    setToolTip(cut && !lines_.isEmpty() ? lines_.front() : QString());
}

}  // namespace tavrix
