#pragma once
// Text that does not fit its widget: every shown QLabel and QAbstractButton under a widget whose
// text needs more room than the widget has, measured with the widget's own font and word wrap.
#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace tavrix::testing {

struct ClippedText {
    QString objectName;
    QString text;
    QSize needed;  // what the text asks for
    QSize has;     // what the widget gives it
};

inline std::ostream& operator<<(std::ostream& out, const ClippedText& c) {
    return out << "\"" << c.text.toStdString() << "\" (" << c.objectName.toStdString() << ") needs "
               << c.needed.width() << "x" << c.needed.height() << ", has " << c.has.width() << "x"
               << c.has.height();
}

// The room a label's text needs: one line per line of text, or, wrapped, the height the label
// asks for at its width (then no word may be wider than the label; a zero-width space is a break
// chance between two words).
inline QSize labelTextNeeds(const QLabel& label, const QRect& room) {
    const QFontMetrics metrics(label.font());
    if (!label.wordWrap()) return metrics.size(0, label.text());
    int widest = 0;
    for (const QString& word : label.text().split(QRegularExpression(QStringLiteral("[\\s\\x{200B}]+")), Qt::SkipEmptyParts)) {
        widest = std::max(widest, metrics.horizontalAdvance(word));
    }
    return {widest, label.heightForWidth(label.width()) - (label.height() - room.height())};
}

// Paints nothing: keeps each text drawn (an elided one with its "…") and notes whether one was
// drawn partly outside the painter's clip, as a style sheet's state font or a button's padding can
// make it, whatever the widget's font says. `unclippedInDevice`: a text drawn without a clip is
// held to the device's bounds as well.
class TextCutProbe : public QPaintDevice {
public:
    explicit TextCutProbe(QSize size, bool unclippedInDevice = false) : size_(size) {
        engine_.unclippedInDevice = unclippedInDevice;
    }
    bool cut() const { return engine_.cut; }
    const QStringList& texts() const { return engine_.texts; }
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        default: return 96;  // the resolutions
        }
    }

private:
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override {
            texts.push_back(item.text());
            if (!painter()->hasClipping() && !unclippedInDevice) return;
            const QRectF text(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent());
            const QRectF clip = painter()->hasClipping()
                                    ? painter()->clipBoundingRect()
                                    : QRectF(0, 0, painter()->device()->width(), painter()->device()->height());
            // A pixel of slack: line boxes and clips round differently.
            cut = cut || text.left() < clip.left() - 1 || text.right() > clip.right() + 1 ||
                  text.top() < clip.top() - 2 || text.bottom() > clip.bottom() + 2;
        }
        Type type() const override { return QPaintEngine::User; }
        QStringList texts;
        bool unclippedInDevice = false;
        bool cut = false;
    };
    QSize size_;
    mutable Engine engine_;
};

inline bool textDrawnCut(QWidget& widget) {
    TextCutProbe probe(widget.size());
    widget.render(&probe, QPoint(), QRegion(), QWidget::RenderFlags());
    return probe.cut();
}

// A label cut to its width with "…" (its text nearly fills it) and no tool tip or accessible name
// that gives the whole text.
inline bool elidedWithoutWhole(const QLabel& label, const QRect& room) {
    const QString text = label.text();
    if (label.wordWrap() || !text.endsWith(QChar(0x2026))) return false;
    const QFontMetrics metrics(label.font());
    if (metrics.horizontalAdvance(text) + metrics.horizontalAdvance(QStringLiteral("WW")) < room.width()) return false;
    const QString shown = text.chopped(1);
    for (const QString& whole : {label.toolTip(), label.accessibleName()}) {
        if (whole.size() > shown.size() && whole.startsWith(shown)) return false;
    }
    return true;
}

// Labels: the text against the contents rectangle (the style sheet's padding and border are its
// margins). Buttons that wrap their text (they answer height-for-width): the widest word and that
// height. Other buttons: each line of text against the width, and the size hint, which holds the
// text, icon and the style's padding, against the size, unless the hint is only the style's floor
// for any text (a push button is never narrower than 80 px by its hint, however short its text).
// Both are painted once to see that no text is drawn cut.
inline QSize buttonFloor(QAbstractButton& button) {
    const QString text = button.text();
    button.setText(QStringLiteral("x"));
    const QSize floor = button.sizeHint();
    button.setText(text);
    return floor;
}

inline std::vector<ClippedText> clippedTexts(const QWidget& root) {
    std::vector<ClippedText> out;
    const auto shown = [&root](const QWidget* w) { return w->isVisibleTo(&root) || w == &root; };
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!shown(label) || label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
        const int margin = label->margin();
        const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        const QSize needs = labelTextNeeds(*label, room);
        if (needs.width() > room.width() || needs.height() > room.height() || textDrawnCut(*label) ||
            elidedWithoutWhole(*label, room)) {
            out.push_back({label->objectName(), label->text(), needs, room.size()});
        }
    }
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (!shown(button) || button->text().isEmpty()) continue;
        const QFontMetrics metrics(button->font());
        if (button->hasHeightForWidth()) {
            int widest = 0;
            for (const QString& word : button->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
                widest = std::max(widest, metrics.horizontalAdvance(word));
            }
            const QSize needs(widest, button->heightForWidth(button->width()));
            if (needs.width() > button->width() || needs.height() > button->height() || textDrawnCut(*button)) {
                out.push_back({button->objectName(), button->text(), needs, button->size()});
            }
            continue;
        }
        int textWidth = 0;
        for (const QString& line : button->text().split(QLatin1Char('\n'))) {
            textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
        }
        const QSize hint = button->sizeHint();
        const QSize floor = buttonFloor(*button);
        const bool hintCut = (hint.width() > button->width() && hint.width() > floor.width()) ||
                             (hint.height() > button->height() && hint.height() > floor.height());
        if (hintCut || textWidth > button->width() || textDrawnCut(*button)) {
            out.push_back({button->objectName(), button->text(), hint.expandedTo(QSize(textWidth, 0)), button->size()});
        }
    }
    return out;
}

}  // namespace tavrix::testing
