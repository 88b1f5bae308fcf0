/*
 * Builds the cards, notes, drop-downs, sliders and live displays of the Stage Desk from plain Qt
 * widgets. The rows with input hold no model: they take a starting value and hand later changes to
 * a callback. The meter row and the beat lights work the other way round and call their read
 * functions while they paint, so new values show at the next repaint. Signal handlers are tied to
 * a widget of the same row, so they end with it.
 */
#include "features/stage_desk/presentation/stage_desk_widgets.h"

#include "design_system/tavrix_accessible_slider.h"
#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_wheel_guard.h"
#include "features/stage_desk/application/stage_desk_meters.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tavrix {

namespace {

const TavrixPalette& widgetColours() { return TavrixTheme::dark().palette(); }

QLabel* textLabel(const QString& text, QWidget* parent, const QColor& colour, int px, int weight = 400) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: %3; background: transparent;")
                         .arg(tavrixCssArgb(colour))
                         .arg(px)
                         .arg(weight));
    return l;
}

// The range is set first because QSlider clamps a value to the range in force: with the default
// maximum of 99, a position of 250 would become 99. No caller can have connected valueChanged yet,
// so the starting position is not reported as an edit.
QSlider* slider(int max, int position, const QString& name, QWidget* parent) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setRange(0, max);
    s->setValue(position);
    s->setAccessibleName(name);
    s->setMinimumWidth(140);
    tavrixGuardWheel(s);
    return s;
}

// Caption above, slider and value text on one row.
QWidget* sliderRow(const QString& caption, QSlider* s, QLabel* value, QWidget* row) {
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(0);
    layout->addWidget(textLabel(caption, row, widgetColours().secondaryText, 13));
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    s->setParent(row);
    value->setParent(row);
    line->addWidget(s, 1);
    value->setMinimumWidth(76);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(value);
    layout->addLayout(line);
    return row;
}

}  // namespace

QColor StageDeskColours::orange() { return widgetColours().primary; }
QColor StageDeskColours::teal() { return widgetColours().secondary; }
QColor StageDeskColours::amber() { return QColor(0xFF, 0xC5, 0x3D); }
QColor StageDeskColours::green() { return QColor(0x3D, 0xDC, 0x84); }
QColor StageDeskColours::clipRed() { return widgetColours().error; }

StageCard::StageCard(const QString& title, const QColor& accent, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("stageCard"));
    setAttribute(Qt::WA_StyledBackground);
    // An invalid QColor means no accent: no left edge, and the title falls back to the main text
    // colour.
    const QString edge = accent.isValid() ? QStringLiteral("border-left: 4px solid %1;").arg(tavrixCssArgb(accent))
                                          : QStringLiteral("border: none;");
    // The #stageCard selector keeps this background and edge off the child widgets; a bare rule
    // would cascade into them.
    setStyleSheet(QStringLiteral("QFrame#stageCard { background: %1; border-radius: 12px; %2 }")
                      .arg(tavrixCssArgb(widgetColours().surface), edge));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 14, 18, 16);
    outer->setSpacing(8);
    header_ = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    title_ = textLabel(title, header_, accent.isValid() ? accent : widgetColours().mainText, 15, 700);
    title_->setObjectName(QStringLiteral("stageCardTitle"));
    headerLayout->addWidget(title_, 1);
    outer->addWidget(header_);
    body_ = new QVBoxLayout;
    body_->setSpacing(8);
    outer->addLayout(body_);
}

// The title has stretch 1, so the added widget lands at the right end of the header. A second call
// adds another widget beside the first instead of replacing it. The cast holds because the
// constructor gives header_ a QHBoxLayout.
void StageCard::setTrailing(QWidget* trailing) {
    trailing->setParent(header_);
    static_cast<QHBoxLayout*>(header_->layout())->addWidget(trailing, 0, Qt::AlignVCenter);
}

QLabel* stageNote(const QString& text, QWidget* parent) {
    QLabel* l = textLabel(text, parent, widgetColours().secondaryText, 13);
    l->setObjectName(QStringLiteral("stageNote"));
    return l;
}

QWidget* stageWarn(const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("stageWarn"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* icon = textLabel(QStringLiteral("⚠"), row, StageDeskColours::amber(), 15, 700);
    icon->setWordWrap(false);
    icon->setAccessibleName(QStringLiteral("Aviso"));
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(textLabel(text, row, StageDeskColours::amber(), 13), 1);
    return row;
}

QWidget* stageKeyValue(const QString& key, const QString& value, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel* k = textLabel(key + QStringLiteral(": "), row, widgetColours().secondaryText, 14);
    // Only the value wraps; aligned to the top, the key stays beside its first line.
    k->setWordWrap(false);
    layout->addWidget(k, 0, Qt::AlignTop);
    QLabel* v = textLabel(value, row, widgetColours().mainText, 14);
    v->setObjectName(QStringLiteral("stageValue"));
    layout->addWidget(v, 1);
    return row;
}

QWidget* stageChoice(const QString& caption, const std::vector<std::pair<QString, int>>& options, int current,
                     std::function<void(int)> chosen, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(textLabel(caption, box, widgetColours().secondaryText, 12));
    auto* combo = new TavrixComboBox(box);
    combo->setAccessibleName(caption);
    combo->setMinimumWidth(150);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    int selected = -1;
    for (const auto& [label, value] : options) {
        // count() before addItem() is the index the new item gets, and the first match wins: for
        // values 0, 128, 128 and a current value of 128, index 1 is selected.
        if (value == current && selected < 0) selected = combo->count();
        combo->addItem(label, value);
    }
    // Adding the first item to an empty QComboBox selects it, so -1 has to be set explicitly to
    // leave the box blank when no option matches.
    combo->setCurrentIndex(selected);
    // activated fires on the user's choice and not on setCurrentIndex(). It also fires when the
    // same entry is picked again, so the callback can receive the value already in use.
    QObject::connect(combo, qOverload<int>(&QComboBox::activated), combo, [combo, chosen](int index) {
        if (index < 0) return;
        chosen(combo->itemData(index).toInt());
    });
    layout->addWidget(combo);
    return box;
}

QWidget* stageDbSlider(const QString& caption, StageDbScale scale, double value, std::function<void(double)> changed,
                       QWidget* parent) {
    auto* row = new QWidget(parent);
    QSlider* s = slider(scale.steps(), scale.positionOf(value), caption, row);
    auto* text = new QLabel(scale.text(value), row);
    text->setObjectName(QStringLiteral("stageSliderValue"));
    // "desl." stores a value out of the range; it shows at the range's end.
    tavrixReadSliderAs(s, [scale](int position) { return std::clamp(scale.valueAt(position), scale.min, scale.max); });
    tavrixShowSliderText(s, text->text());
    QObject::connect(s, &QSlider::valueChanged, row, [s, scale, text, changed](int position) {
        const double v = scale.valueAt(position);
        text->setText(scale.text(v));
        tavrixShowSliderText(s, text->text());
        // Called last, so the row already shows the new value when the callback runs.
        changed(v);
    });
    return sliderRow(caption, s, text, row);
}

QWidget* stageHzSlider(const QString& caption, StageHzScale scale, double value, std::function<void(double)> changed,
                       QWidget* parent) {
    // The scale works in fractions 0..1 while QSlider holds integers, so 1000 steps carry the
    // fraction: 0.25 is stored as position 250 and read back as 250 / 1000.
    constexpr int kSteps = 1000;
    auto* row = new QWidget(parent);
    QSlider* s = slider(kSteps, static_cast<int>(std::lround(scale.positionOf(value) * kSteps)), caption, row);
    auto* text = new QLabel(scale.text(value), row);
    text->setObjectName(QStringLiteral("stageSliderValue"));
    tavrixReadSliderAs(s, [scale](int position) { return scale.shown(scale.valueAt(static_cast<double>(position) / kSteps)); });
    tavrixShowSliderText(s, text->text());
    QObject::connect(s, &QSlider::valueChanged, row, [s, scale, text, changed](int position) {
        const double v = scale.valueAt(static_cast<double>(position) / kSteps);
        text->setText(scale.text(v));
        tavrixShowSliderText(s, text->text());
        changed(v);
    });
    return sliderRow(caption, s, text, row);
}

StageMeterRow::StageMeterRow(const QString& label, std::function<Values()> read, QWidget* parent)
    : QWidget(parent), label_(label), read_(std::move(read)) {
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString StageMeterRow::valueText() const {
    const Values v = read_();
    return StageDeskMeters::valueText(v.level, v.clip);
}

void StageMeterRow::paintEvent(QPaintEvent*) {
    ++paints_;
    // One snapshot serves the whole paint, so the bar, the hold marker and the text agree with
    // each other.
    const Values v = read_();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);
    const QFontMetrics fm(font);
    const int labelWidth = std::max(64, fm.horizontalAdvance(label_) + 8);
    QFont bold = font;
    bold.setBold(true);
    // Reserved for the bold face even when the text is regular, so the bar does not change length
    // when a clip turns the text bold.
    const int valueWidth = QFontMetrics(bold).horizontalAdvance(QStringLiteral("  < -60 dBFS")) + 8;
    p.setPen(widgetColours().secondaryText);
    p.drawText(QRect(0, 0, labelWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
    // The bar takes what the label and the value leave, but at least 10 px: a row 360 px wide with
    // 64 px for the label and 96 px for the value gives 200.
    const QRectF track(labelWidth, height() / 2.0 - 5, std::max(10, width() - labelWidth - valueWidth), 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 20));
    p.drawRoundedRect(track, 3, 3);
    // The level is linear, with 1.0 at 0 dB, and the floor avoids log10(0). A level of 0.5 is
    // -6.02 dB and paints green; 0.6 is -4.44 dB and paints amber.
    const double db = v.level > 0.000001 ? 20.0 * std::log10(v.level) : -99.0;
    const double filled = StageDeskMeters::position(v.level) * track.width();
    if (filled > 0) {
        p.setBrush(db > -6 ? StageDeskColours::amber() : StageDeskColours::green());
        p.drawRoundedRect(QRectF(track.left(), track.top(), filled, track.height()), 3, 3);
    }
    // The marker is 2 px wide with its right edge at the hold position. On a 200 px track,
    // position 1 gives 198, and position 0 gives -2, clamped to 0, so the marker stays inside the
    // track.
    const double holdX = std::clamp(StageDeskMeters::position(v.hold) * track.width() - 2, 0.0, track.width() - 2);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(track.left() + holdX, track.top(), 2, track.height()));
    const QString text = StageDeskMeters::valueText(v.level, v.clip);
    p.setFont(v.clip ? bold : font);
    p.setPen(v.clip ? StageDeskColours::clipRed() : widgetColours().mainText);
    p.drawText(QRect(width() - valueWidth, 0, valueWidth, height()), Qt::AlignRight | Qt::AlignVCenter, text);
}

StageBeatLights::StageBeatLights(std::function<int()> beats, std::function<int()> lit, QWidget* parent)
    : QWidget(parent), beats_(std::move(beats)), lit_(std::move(lit)) {
    setAccessibleName(QStringLiteral("Tempos do compasso"));
}

// An index of -1 from lit_ matches no light, so they all stay dim.
QColor StageBeatLights::lightColour(int index) const {
    if (index != lit_()) return QColor(255, 255, 255, 26);
    return index == 0 ? StageDeskColours::orange() : StageDeskColours::teal();
}

// Counts at least one beat so that the widget keeps a size when beats_ returns 0; 4 beats ask for
// 72 x 24 px.
QSize StageBeatLights::sizeHint() const {
    const int beats = std::clamp(beats_(), 1, 16);
    return {beats * 18, 24};
}

void StageBeatLights::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Here 0 is allowed and paints nothing. The cap of 16 matches sizeHint(), so the lights fit
    // the width asked for: the last one ends at 15 * 18 + 2 + 12 = 284 of 288 px.
    const int beats = std::clamp(beats_(), 0, 16);
    for (int i = 0; i < beats; ++i) {
        p.setBrush(lightColour(i));
        p.drawEllipse(QRectF(i * 18 + 2, height() / 2.0 - 6, 12, 12));
    }
}

}  // namespace tavrix
