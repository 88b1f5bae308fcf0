#include "design_system/tavrix_long_text.h"

#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <functional>

namespace tavrix {

namespace {

constexpr QChar kBreakChance(0x200B);  // ZERO WIDTH SPACE
// A word this long or shorter fits any room the app gives a name, and is kept whole.
constexpr int kWholeWord = 10;

// Break chances between the characters of each word `tooLong` picks.
QString breakWords(const QString& text, const std::function<bool(const QString& word, qsizetype graphemes)>& tooLong) {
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
        QString word;
        for (qsizetype i = wordStart; i < end; ++i) word += graphemes[i];
        if (end - wordStart < 2 || !tooLong(word, end - wordStart)) {
            out += word;
            return;
        }
        for (qsizetype i = wordStart; i < end; ++i) {
            if (i > wordStart) out += kBreakChance;
            out += graphemes[i];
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

// `frame` with `name` in its first "%1" (QString::arg would fill every "%1", and a lower marker a
// message happens to hold first).
QString placeName(const QString& frame, const QString& name) {
    const qsizetype at = frame.indexOf(QStringLiteral("%1"));
    return at < 0 ? frame : QString(frame).replace(at, 2, name);
}

}  // namespace

QString tavrixBreakAnywhere(const QString& text) {
    return breakWords(text, [](const QString&, qsizetype graphemes) { return graphemes > kWholeWord; });
}

QString tavrixBreakWiderThan(const QString& text, const QFontMetrics& metrics, int width) {
    return breakWords(text, [&](const QString& word, qsizetype) { return metrics.horizontalAdvance(word) > width; });
}

QString tavrixUnbroken(const QString& shown) {
    QString out = shown;
    return out.remove(kBreakChance);
}

void tavrixSetBreakableText(QLabel* label, const QString& text) { tavrixSetBreakableName(label, QStringLiteral("%1"), text); }

void tavrixSetBreakableName(QLabel* label, const QString& frame, const QString& name) {
    label->setWordWrap(true);
    label->setText(placeName(frame, tavrixBreakAnywhere(name)));
    label->setAccessibleName(placeName(frame, name));
    tavrixCopyUnbroken(label);
}

void tavrixCopyUnbroken(QLabel* label) {
    static const char* const kCopiesUnbroken = "tavrixCopiesUnbroken";
    if (label->property(kCopiesUnbroken).toBool()) return;
    label->setProperty(kCopiesUnbroken, true);
    // The label copies through its own text control, out of reach: what it put on the clipboard
    // (or the X11 selection) is taken back without the break chances.
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto mend = [label, clipboard](QClipboard::Mode mode) {
        if (!label->hasSelectedText()) return;
        const QString copied = clipboard->text(mode);
        if (copied.contains(kBreakChance) && copied == label->selectedText()) clipboard->setText(tavrixUnbroken(copied), mode);
    };
    QObject::connect(clipboard, &QClipboard::dataChanged, label, [mend] { mend(QClipboard::Clipboard); });
    if (clipboard->supportsSelection())
        QObject::connect(clipboard, &QClipboard::selectionChanged, label, [mend] { mend(QClipboard::Selection); });
}

TavrixElidedLabel::TavrixElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TavrixElidedLabel::setWholeText(const QString& text) { setElidedName(QStringLiteral("%1"), text); }

void TavrixElidedLabel::setElidedName(const QString& frame, const QString& name) {
    frame_ = frame;
    name_ = name;
    setAccessibleName(wholeText());
    elide();
    updateGeometry();
}

QString TavrixElidedLabel::wholeText() const { return placeName(frame_, name_); }

QSize TavrixElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize TavrixElidedLabel::sizeHint() const {
    // The toolkit's hint for the text shown, padding and all, widened by what is cut from it.
    const QSize shown = QLabel::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    return {shown.width() + metrics.horizontalAdvance(wholeText()) - metrics.horizontalAdvance(text()), shown.height()};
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
    const int room = std::max(0, testAttribute(Qt::WA_Resized) ? contentsRect().width() - 2 * margin() : QWIDGETSIZE_MAX);
    const QFontMetrics metrics = fontMetrics();
    const QString whole = wholeText();
    QString shown = whole;
    if (metrics.horizontalAdvance(whole) > room) {
        const QString name = metrics.elidedText(name_, Qt::ElideRight, room - metrics.horizontalAdvance(placeName(frame_, QString())));
        shown = placeName(frame_, name);
        if (name.isEmpty() || metrics.horizontalAdvance(shown) > room) shown = metrics.elidedText(whole, Qt::ElideRight, room);
    }
    if (shown != text()) setText(shown);
    setToolTip(shown == whole ? QString() : whole);
}

TavrixElidedButton::TavrixElidedButton(const QStringList& lines, int padding, QWidget* parent)
    : QPushButton(parent), lines_(lines), padding_(padding) {
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    elide();
}

void TavrixElidedButton::setLines(const QStringList& lines, const QString& tip) {
    lines_ = lines;
    tip_ = tip;
    elide();
    updateGeometry();
}

QSize TavrixElidedButton::sizeHint() const {
    // The toolkit's hint for the lines shown (in the style sheet's font), widened by what is cut.
    const QSize hint = QPushButton::sizeHint();
    const QFontMetrics metrics(font());
    int whole = 0;
    for (const QString& line : lines_) whole = std::max(whole, metrics.horizontalAdvance(line));
    int shown = 0;
    for (QString line : text().split(QLatin1Char('\n'))) {
        shown = std::max(shown, metrics.horizontalAdvance(line.replace(QStringLiteral("&&"), QStringLiteral("&"))));
    }
    return {hint.width() + whole - shown, hint.height()};
}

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
    setToolTip(!cut || lines_.isEmpty() ? QString() : tip_.isEmpty() ? lines_.front() : tip_);
}

}  // namespace tavrix
