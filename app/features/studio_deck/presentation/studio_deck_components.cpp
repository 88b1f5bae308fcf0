#include "features/studio_deck/presentation/studio_deck_components.h"

#include "design_system/tavrix_brand_mark.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

const TavrixPalette& themePalette() { return TavrixTheme::dark().palette(); }

QColor alpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(a));
    return c;
}

QColor optionColour(const StudioPresetOption& o) { return QColor::fromRgb(o.colour); }

QPen strokePen(const QColor& colour, double width) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

QFont sized(const QFont& base, int px, int weight, double spacing = 0) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(static_cast<QFont::Weight>(weight));
    if (spacing > 0) f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

}  // namespace

QColor StudioColours::accent() { return themePalette().primary; }
QColor StudioColours::teal() { return themePalette().secondary; }
QColor StudioColours::grey() { return themePalette().secondaryText; }
QColor StudioColours::card() { return themePalette().surface; }
QColor StudioColours::moduleColour(const StudioModule& m) { return m.highlighted ? accent() : teal(); }

namespace {

// Our own drawings share one 24-unit grid and a 2-unit stroke; the caller restores the painter.
void beginIconGrid(QPainter& p, const QColor& colour, const QRectF& box) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
    p.setPen(strokePen(colour, 2));
    p.setBrush(Qt::NoBrush);
}

}  // namespace

void drawStudioIcon(QPainter& p, StudioIcon icon, const QColor& colour, const QRectF& box) {
    switch (icon) {
        case StudioIcon::waves: return drawTavrixIcon(p, TavrixIcon::waves, colour, box);
        case StudioIcon::fire: return drawTavrixIcon(p, TavrixIcon::fire, colour, box);
        case StudioIcon::musicNote: return drawTavrixIcon(p, TavrixIcon::musicNote, colour, box);
        case StudioIcon::bolt: return drawTavrixIcon(p, TavrixIcon::lightningBolt, colour, box);
        case StudioIcon::equaliserBars: return drawTavrixIcon(p, TavrixIcon::graphicEqualiser, colour, box);
        case StudioIcon::cloud: return drawTavrixIcon(p, TavrixIcon::cloud, colour, box);
        case StudioIcon::star: return drawTavrixIcon(p, TavrixIcon::star, colour, box);
        case StudioIcon::sparkles: return drawTavrixIcon(p, TavrixIcon::autoAwesome, colour, box);
        default: break;
    }
    // The rest, drawn on a 24-unit grid.
    beginIconGrid(p, colour, box);
    QPainterPath path;
    switch (icon) {
        case StudioIcon::inputArrow:
            path.moveTo(3, 12);
            path.lineTo(15, 12);
            path.moveTo(11, 8);
            path.lineTo(15, 12);
            path.lineTo(11, 16);
            path.moveTo(15, 4);
            path.lineTo(20, 4);
            path.lineTo(20, 20);
            path.lineTo(15, 20);
            break;
        case StudioIcon::outputArrow:
            path.moveTo(9, 12);
            path.lineTo(21, 12);
            path.moveTo(17, 8);
            path.lineTo(21, 12);
            path.lineTo(17, 16);
            path.moveTo(9, 4);
            path.lineTo(4, 4);
            path.lineTo(4, 20);
            path.lineTo(9, 20);
            break;
        case StudioIcon::shield:
            path.moveTo(12, 3);
            path.lineTo(19, 6);
            path.lineTo(19, 11);
            path.cubicTo(19, 16, 16, 19.5, 12, 21);
            path.cubicTo(8, 19.5, 5, 16, 5, 11);
            path.lineTo(5, 6);
            path.closeSubpath();
            break;
        case StudioIcon::compress:
            path.moveTo(4, 12);
            path.lineTo(20, 12);
            path.moveTo(12, 2);
            path.lineTo(12, 8);
            path.moveTo(9, 5);
            path.lineTo(12, 8);
            path.lineTo(15, 5);
            path.moveTo(12, 22);
            path.lineTo(12, 16);
            path.moveTo(9, 19);
            path.lineTo(12, 16);
            path.lineTo(15, 19);
            break;
        case StudioIcon::flame:
            path.moveTo(12, 21);
            path.cubicTo(7, 21, 5, 17.5, 6, 14);
            path.cubicTo(7, 11, 10, 9, 10, 4);
            path.cubicTo(14, 6, 18, 10, 18, 15);
            path.cubicTo(18, 18.5, 15.5, 21, 12, 21);
            path.moveTo(12, 21);
            path.cubicTo(10, 21, 9.5, 18, 12, 15);
            path.cubicTo(14.5, 18, 14, 21, 12, 21);
            break;
        case StudioIcon::speakerGroup:
            path.addRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
            path.addEllipse(QPointF(12, 14.5), 3.5, 3.5);
            path.addEllipse(QPointF(12, 7.5), 1.5, 1.5);
            break;
        case StudioIcon::equaliserSliders:
            for (int i = 0; i < 3; ++i) {
                const double x = 6 + i * 6;
                path.moveTo(x, 4);
                path.lineTo(x, 20);
            }
            p.drawPath(path);
            path = QPainterPath();
            p.setBrush(colour);
            path.addRect(QRectF(4, 13, 4, 2.5));
            path.addRect(QRectF(10, 7, 4, 2.5));
            path.addRect(QRectF(16, 15, 4, 2.5));
            break;
        case StudioIcon::repeat:
            path.moveTo(5, 11);
            path.lineTo(5, 8);
            path.lineTo(18, 8);
            path.moveTo(15, 5);
            path.lineTo(18, 8);
            path.lineTo(15, 11);
            path.moveTo(19, 13);
            path.lineTo(19, 16);
            path.lineTo(6, 16);
            path.moveTo(9, 13);
            path.lineTo(6, 16);
            path.lineTo(9, 19);
            break;
        case StudioIcon::blur:
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            for (int r = 0; r < 5; ++r) {
                for (int c = 0; c < 5; ++c) {
                    const double d = std::hypot(r - 2.0, c - 2.0);
                    const double radius = std::max(0.6, 1.8 - d * 0.45);
                    path.addEllipse(QPointF(4 + c * 4, 4 + r * 4), radius, radius);
                }
            }
            break;
        default: break;
    }
    p.drawPath(path);
    p.restore();
}

void drawStudioGlyph(QPainter& p, StudioGlyph glyph, const QColor& colour, const QRectF& box) {
    if (glyph == StudioGlyph::tune) return drawTavrixIcon(p, TavrixIcon::tune, colour, box);
    if (glyph == StudioGlyph::check) return drawTavrixIcon(p, TavrixIcon::checkCircle, colour, box);
    beginIconGrid(p, colour, box);
    QPainterPath path;
    switch (glyph) {
        case StudioGlyph::heart:
            path.moveTo(12, 20);
            path.cubicTo(4, 14, 2, 10, 4, 6.5);
            path.cubicTo(6, 3.5, 10, 4, 12, 7.5);
            path.cubicTo(14, 4, 18, 3.5, 20, 6.5);
            path.cubicTo(22, 10, 20, 14, 12, 20);
            break;
        case StudioGlyph::folder:
            path.moveTo(3, 7);
            path.lineTo(3, 19);
            path.lineTo(21, 19);
            path.lineTo(21, 8);
            path.lineTo(11, 8);
            path.lineTo(9, 5);
            path.lineTo(3, 5);
            path.closeSubpath();
            path.moveTo(3, 11);
            path.lineTo(21, 11);
            break;
        case StudioGlyph::disk:
            path.moveTo(4, 4);
            path.lineTo(17, 4);
            path.lineTo(20, 7);
            path.lineTo(20, 20);
            path.lineTo(4, 20);
            path.closeSubpath();
            path.addRect(QRectF(8, 4, 7, 5));
            path.addEllipse(QPointF(12, 14.5), 2.5, 2.5);
            break;
        case StudioGlyph::chevronLeft:
            path.moveTo(15, 5);
            path.lineTo(8, 12);
            path.lineTo(15, 19);
            break;
        case StudioGlyph::chevronRight:
            path.moveTo(9, 5);
            path.lineTo(16, 12);
            path.lineTo(9, 19);
            break;
        case StudioGlyph::chevronDown:
            path.moveTo(6, 9);
            path.lineTo(12, 15);
            path.lineTo(18, 9);
            break;
        case StudioGlyph::pause:
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            path.addRoundedRect(QRectF(6, 5, 4, 14), 1, 1);
            path.addRoundedRect(QRectF(14, 5, 4, 14), 1, 1);
            break;
        case StudioGlyph::play:
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            path.moveTo(8, 5);
            path.lineTo(19, 12);
            path.lineTo(8, 19);
            path.closeSubpath();
            break;
        default: break;
    }
    p.drawPath(path);
    p.restore();
}

StudioIconButton::StudioIconButton(StudioGlyph glyph, const QString& name, bool active, int size, bool round,
                                   QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), active_(active), size_(size), round_(round) {
    setAccessibleName(name);
    setToolTip(name);
    setFixedSize(size, size);
    setEnabled(active);
    if (active) setCursor(Qt::PointingHandCursor);
}

void StudioIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!active_) p.setOpacity(0.38);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (!round_) {
        p.setPen(QPen(alpha(Qt::white, 0.08), 1));
        p.setBrush(StudioColours::card());
        p.drawRoundedRect(r, 10, 10);
    } else if (isDown() || underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(Qt::white, 0.08));
        p.drawEllipse(r);
    }
    const double icon = size_ * (round_ ? 0.7 : 0.55);
    const QRectF box((width() - icon) / 2, (height() - icon) / 2, icon, icon);
    const QColor colour = round_ ? StudioColours::grey() : (active_ ? StudioColours::accent() : StudioColours::grey());
    drawStudioGlyph(p, glyph_, colour, box);
}

StudioHeader::StudioHeader(const QString& presetName, std::function<void()> songPresets, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new TavrixBrandMark(26, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* studio = new QLabel(QStringLiteral("STUDIO"), this);
    studio->setFont(sized(font(), 11, 600, 3));
    studio->setStyleSheet(QStringLiteral("color: %1;").arg(StudioColours::grey().name()));
    texts->addWidget(studio);
    auto* name = new QLabel(this);
    name->setObjectName(QStringLiteral("studioHeaderPreset"));
    name->setFont(sized(font(), 17, 800));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(StudioColours::accent().name()));
    name->setMinimumWidth(60);
    name->setText(presetName);
    name->setAccessibleName(presetName);
    texts->addWidget(name);
    row->addLayout(texts, 1);
    row->addWidget(new StudioIconButton(StudioGlyph::heart, QStringLiteral("Favorite"), false, 38, false, this));
    folder_ = new StudioIconButton(StudioGlyph::folder, QStringLiteral("Song presets"), true, 38, false, this);
    connect(folder_, &QAbstractButton::clicked, this, [songPresets] { songPresets(); });
    row->addWidget(folder_);
    row->addWidget(new StudioIconButton(StudioGlyph::disk, QStringLiteral("Save"), false, 38, false, this));
}

PresetBar::PresetBar(const QString& name, const QString& tag, std::function<void()> previous,
                     std::function<void()> next, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    auto* left = new StudioIconButton(StudioGlyph::chevronLeft, QStringLiteral("Previous preset"), true, 40, true, this);
    connect(left, &QAbstractButton::clicked, this, [previous] { previous(); });
    row->addWidget(left);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(name, this);
    title->setObjectName(QStringLiteral("presetBarName"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(sized(font(), 16, 700));
    title->setMinimumWidth(40);
    texts->addWidget(title);
    auto* tagLabel = new QLabel(tag.toUpper(), this);
    tagLabel->setObjectName(QStringLiteral("presetBarTag"));
    tagLabel->setAlignment(Qt::AlignCenter);
    tagLabel->setFont(sized(font(), 11, 700, 1.5));
    tagLabel->setStyleSheet(QStringLiteral("color: %1;").arg(StudioColours::teal().name()));
    texts->addWidget(tagLabel);
    row->addLayout(texts, 1);
    auto* right = new StudioIconButton(StudioGlyph::chevronRight, QStringLiteral("Next preset"), true, 40, true, this);
    connect(right, &QAbstractButton::clicked, this, [next] { next(); });
    row->addWidget(right);
}

void PresetBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(alpha(Qt::white, 0.06), 1));
    p.setBrush(StudioColours::card());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

StudioSectionLabel::StudioSectionLabel(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 0);
    row->setSpacing(8);
    auto* bar = new QWidget(this);
    bar->setFixedSize(3, 13);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 1px;").arg(StudioColours::accent().name()));
    row->addWidget(bar, 0, Qt::AlignVCenter);
    auto* label = new QLabel(text, this);
    label->setFont(sized(font(), 12, 700, 2));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(StudioColours::grey().name()));
    row->addWidget(label, 1);
}

StudioPresetCard::StudioPresetCard(const StudioPresetOption& option, bool selected, bool animate, QWidget* parent)
    : QAbstractButton(parent), option_(option), selected_(selected), amount_(selected ? 1.0 : 0.0) {
    setAccessibleName(option.name);
    setToolTip(option.name);  // the tile cuts long names
    setCursor(Qt::PointingHandCursor);
    setCheckable(false);
    if (selected && animate) {
        // Comes into its selected look over 160 ms.
        auto* fade = new QVariantAnimation(this);
        fade->setDuration(160);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            amount_ = v.toDouble();
            update();
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        amount_ = 0;
    }
}

void StudioPresetCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = optionColour(option_);
    const double a = selected_ ? amount_ : 0.0;
    const QRectF r = QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7);
    QColor fill = StudioColours::card();
    const QColor tint = alpha(colour, 0.14);
    fill = QColor::fromRgbF(fill.redF() * (1 - a * 0.14) + tint.redF() * a * 0.14,
                            fill.greenF() * (1 - a * 0.14) + tint.greenF() * a * 0.14,
                            fill.blueF() * (1 - a * 0.14) + tint.blueF() * a * 0.14);
    p.setBrush(fill);
    p.setPen(selected_ ? QPen(alpha(colour, 0.75 * a), 1.4) : QPen(alpha(Qt::white, 0.06), 1));
    p.drawRoundedRect(r, 16, 16);
    const double pad = 12;
    const QRectF square(pad, pad, 28, 28);
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(colour, 0.16));
    p.drawRoundedRect(square, 8, 8);
    drawStudioIcon(p, option_.icon, colour, square.adjusted(5, 5, -5, -5));
    if (selected_) drawStudioGlyph(p, StudioGlyph::check, alpha(colour, a), QRectF(width() - pad - 18, pad + 5, 18, 18));
    const QFont nameFont = sized(font(), 13, 700);
    const QFont tagFont = sized(font(), 11, 600);
    const double textWidth = width() - 2 * pad;
    const double nameTop = std::max(square.bottom() + 8, height() / 2.0);
    p.setFont(nameFont);
    p.setPen(Qt::white);
    const QFontMetrics nm(nameFont);
    p.drawText(QRectF(pad, nameTop, textWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nm.elidedText(option_.name, Qt::ElideRight, static_cast<int>(textWidth)));
    p.setFont(tagFont);
    p.setPen(colour);
    const QFontMetrics tm(tagFont);
    p.drawText(QRectF(pad, nameTop + nm.height() + 2, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(option_.tag, Qt::ElideRight, static_cast<int>(textWidth)));
}

StudioPresetGrid::StudioPresetGrid(const std::vector<StudioPresetOption>& options, int selected, bool animate,
                                   std::function<void(int)> select, QWidget* parent)
    : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (size_t i = 0; i < options.size() && i < 8; ++i) {
        auto* card = new StudioPresetCard(options[i], static_cast<int>(i) == selected, animate, this);
        const int index = static_cast<int>(i);
        connect(card, &QAbstractButton::clicked, this, [select, index] { select(index); });
        cards_.push_back(card);
    }
}

int StudioPresetGrid::heightForWidth(int width) const {
    const double tile = (width - 30) / 4.0;
    return static_cast<int>(std::ceil(2 * tile / 1.05 + 10));
}

void StudioPresetGrid::resizeEvent(QResizeEvent*) {
    const double tileW = (width() - 30) / 4.0;
    const double tileH = tileW / 1.05;
    for (size_t i = 0; i < cards_.size(); ++i) {
        const int col = static_cast<int>(i % 4);
        const int row = static_cast<int>(i / 4);
        cards_[i]->setGeometry(QRectF(col * (tileW + 10), row * (tileH + 10), tileW, tileH).toRect());
    }
}

StudioChainNode::StudioChainNode(const StudioModule& module, QWidget* parent) : QAbstractButton(parent), module_(module) {
    setAccessibleName(module.label + QStringLiteral(" ") + module.displayName + QStringLiteral(" ") + pillText());
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(62);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString StudioChainNode::pillText() const { return module_.enabled ? QStringLiteral("ON") : QStringLiteral("OFF"); }
QColor StudioChainNode::pillColour() const {
    return module_.enabled ? StudioColours::moduleColour(module_) : StudioColours::grey();
}

void StudioChainNode::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = StudioColours::moduleColour(module_);
    const bool on = module_.enabled;
    p.setPen(QPen(on ? alpha(colour, 0.35) : alpha(Qt::white, 0.05), 1));
    p.setBrush(StudioColours::card());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    const QRectF square(12, (height() - 34) / 2.0, 34, 34);
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(on ? colour : StudioColours::grey(), 0.14));
    p.drawRoundedRect(square, 9, 9);
    drawStudioIcon(p, module_.icon, on ? colour : StudioColours::grey(), square.adjusted(7, 7, -7, -7));
    // The pill at the right.
    const QFont pillFont = sized(font(), 11, 700, 1);
    const QFontMetrics pm(pillFont);
    const double pillW = pm.horizontalAdvance(QStringLiteral("OFF")) + 20;
    const QRectF pill(width() - 12 - pillW, (height() - 22) / 2.0, pillW, 22);
    p.setBrush(on ? alpha(colour, 0.16) : alpha(Qt::white, 0.04));
    p.drawRoundedRect(pill, 11, 11);
    p.setFont(pillFont);
    p.setPen(pillColour());
    p.drawText(pill, Qt::AlignCenter, pillText());
    const double textLeft = square.right() + 12;
    const double textWidth = pill.left() - 10 - textLeft;
    const QFont labelFont = sized(font(), 14, 700);
    const QFont nameFont = sized(font(), 12, 400);
    const QFontMetrics lm(labelFont);
    const QFontMetrics nm(nameFont);
    const double top = (height() - lm.height() - nm.height()) / 2.0;
    p.setFont(labelFont);
    p.setPen(Qt::white);
    p.drawText(QRectF(textLeft, top, textWidth, lm.height()), Qt::AlignLeft | Qt::AlignVCenter, module_.label);
    p.setFont(nameFont);
    p.setPen(StudioColours::grey());
    p.drawText(QRectF(textLeft, top + lm.height(), textWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nm.elidedText(module_.displayName, Qt::ElideRight, static_cast<int>(textWidth)));
}

StudioChainConnector::StudioChainConnector(QWidget* parent) : QWidget(parent) { setFixedHeight(26); }

void StudioChainConnector::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double x = width() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(Qt::white, 0.12));
    p.drawRect(QRectF(x - 0.7, 1, 1.4, 12));
    drawStudioGlyph(p, StudioGlyph::chevronDown, alpha(Qt::white, 0.22), QRectF(x - 6, 13, 12, 12));
}

SignalChainStrip::SignalChainStrip(const std::vector<StudioModule>& modules, std::function<void(const QString&)> toggle,
                                   QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (size_t i = 0; i < modules.size(); ++i) {
        if (i > 0) column->addWidget(new StudioChainConnector(this));
        auto* node = new StudioChainNode(modules[i], this);
        const QString id = modules[i].id;
        connect(node, &QAbstractButton::clicked, this, [toggle, id] { toggle(id); });
        column->addWidget(node);
        nodes_.push_back(node);
    }
}

StudioSwitch::StudioSwitch(bool on, const QColor& colour, QWidget* parent) : QAbstractButton(parent), colour_(colour) {
    setCheckable(true);
    setChecked(on);
    setFixedSize(46, 26);
    setCursor(Qt::PointingHandCursor);
}

void StudioSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    p.setPen(Qt::NoPen);
    p.setBrush(on ? alpha(colour_, 0.35) : alpha(Qt::white, 0.12));
    p.drawRoundedRect(QRectF(2, 4, 42, 18), 9, 9);
    p.setBrush(on ? colour_ : StudioColours::grey());
    p.drawEllipse(QRectF(on ? 22 : 2, 2, 22, 22));
}

ModuleTile::ModuleTile(const StudioModule& module, std::function<void(const QString&)> toggle, QWidget* parent)
    : QWidget(parent), module_(module) {
    setMinimumHeight(64);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(62, 10, 12, 10);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* label = new QLabel(module.label, this);
    label->setFont(sized(font(), 14, 700));
    texts->addWidget(label);
    auto* name = new QLabel(module.displayName, this);
    name->setFont(sized(font(), 12, 400));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(StudioColours::grey().name()));
    texts->addWidget(name);
    row->addLayout(texts, 1);
    switch_ = new StudioSwitch(module.enabled, StudioColours::moduleColour(module), this);
    switch_->setAccessibleName(module.label);
    const QString id = module.id;
    connect(switch_, &QAbstractButton::toggled, this, [toggle, id] { toggle(id); });
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    row->addSpacing(18);  // the faint chevron
}

void ModuleTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(alpha(Qt::white, 0.06), 1));
    p.setBrush(StudioColours::card());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    const QColor colour = module_.enabled ? StudioColours::moduleColour(module_) : StudioColours::grey();
    const QRectF square(14, (height() - 36) / 2.0, 36, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(colour, 0.14));
    p.drawRoundedRect(square, 10, 10);
    drawStudioIcon(p, module_.icon, colour, square.adjusted(8, 8, -8, -8));
    drawStudioGlyph(p, StudioGlyph::chevronRight, alpha(Qt::white, 0.2), QRectF(width() - 26, height() / 2.0 - 8, 16, 16));
}

StudioSpotlightCard::StudioSpotlightCard(const QString& title, const QString& value, StudioIcon icon, QWidget* parent)
    : QAbstractButton(parent), title_(title), value_(value), icon_(icon) {
    setAccessibleName(title + QStringLiteral(": ") + value);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(96);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StudioSpotlightCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = StudioColours::accent();
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor::fromRgbF(StudioColours::card().redF() * 0.84 + accent.redF() * 0.16,
                                            StudioColours::card().greenF() * 0.84 + accent.greenF() * 0.16,
                                            StudioColours::card().blueF() * 0.84 + accent.blueF() * 0.16));
    gradient.setColorAt(1, StudioColours::card());
    p.setBrush(gradient);
    p.setPen(QPen(alpha(accent, 0.3), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
    const QRectF square(18, (height() - 58) / 2.0, 58, 58);
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(accent, 0.14));
    p.drawRoundedRect(square, 16, 16);
    drawStudioIcon(p, icon_, accent, QRectF(square.center().x() - 14, square.center().y() - 14, 28, 28));
    const double left = square.right() + 16;
    const double width = this->width() - left - 40;
    const QFont titleFont = sized(font(), 11, 700, 2);
    const QFont valueFont = sized(font(), 20, 900);
    const QFontMetrics tm(titleFont);
    const QFontMetrics vm(valueFont);
    const double top = (height() - tm.height() - vm.height() - 2) / 2.0;
    p.setFont(titleFont);
    p.setPen(StudioColours::grey());
    p.drawText(QRectF(left, top, width, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, title_);
    p.setFont(valueFont);
    p.setPen(Qt::white);
    p.drawText(QRectF(left, top + tm.height() + 2, width, vm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               vm.elidedText(value_, Qt::ElideRight, static_cast<int>(width)));
    drawStudioGlyph(p, StudioGlyph::chevronRight, alpha(Qt::white, 0.2), QRectF(this->width() - 34, height() / 2.0 - 9, 18, 18));
}

AmpCabSpotlight::AmpCabSpotlight(const QString& ampName, const QString& cabinetName, std::function<void()> tap,
                                 QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* amp = new StudioSpotlightCard(QStringLiteral("AMP"), ampName, StudioIcon::equaliserBars, this);
    cab_ = new StudioSpotlightCard(QStringLiteral("CAB"), cabinetName, StudioIcon::speakerGroup, this);
    for (auto* card : {amp, cab_}) {
        connect(card, &QAbstractButton::clicked, this, [tap] { tap(); });
        column->addWidget(card);
    }
}

void paintStudioKnob(QPainter& p, const QRectF& dial, double value) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double r = dial.width() / 2.0 - 4;
    const QPointF c = dial.center();
    const QRectF arc(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // Qt's angles run counter-clockwise from 3 o'clock in 1/16 degrees; ours clockwise.
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(alpha(Qt::white, 0.08), 4));
    p.drawArc(arc, -135 * 16, -270 * 16);
    if (value > 0) {
        p.setPen(strokePen(StudioColours::accent(), 4));
        p.drawArc(arc, -135 * 16, static_cast<int>(std::lround(-270.0 * value * 16)));
    }
    const double angle = (135.0 + value * 270.0) * M_PI / 180.0;
    p.setPen(strokePen(QColor(0xF5, 0xF6, 0xF8), 2));
    // A tick between the number and the arc: a pointer from the centre would cross the number.
    const QPointF towards(std::cos(angle) * r, std::sin(angle) * r);
    p.drawLine(c + towards * 0.68, c + towards * 0.88);
    p.restore();
}

StudioKnob::StudioKnob(const QString& label, double value, std::function<void(double)> changed, QWidget* parent)
    : QWidget(parent), label_(label), value_(value), changed_(std::move(changed)) {
    setAccessibleName(label);
    setAccessibleDescription(shownNumber(value));
    setMinimumSize(80, 104);
    setCursor(Qt::SizeVerCursor);
}

void StudioKnob::setValue(double value) {
    if (value == value_) return;  // the dial repaints only for a new value
    value_ = value;
    setAccessibleDescription(shownNumber(value));
    update();
}

QString StudioKnob::shownNumber(double value) { return QString::number(std::lround(value * 100.0)); }
QString StudioKnob::valueText() const { return shownNumber(value_); }

double StudioKnob::dragged(double from, double dy) { return std::clamp(from - dy / 120.0, 0.0, 1.0); }

QRect StudioKnob::dialRect() const { return QRect((width() - 56) / 2, 12, 56, 56); }

void StudioKnob::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(alpha(Qt::white, 0.06), 1));
    p.setBrush(StudioColours::card());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    const QRect dial = dialRect();
    paintStudioKnob(p, dial, value_);
    // The number sits on a small plate of the tile's colour, so the pointer never runs through it.
    const QFont numberFont = sized(font(), 13, 700);
    const QFontMetrics fm(numberFont);
    const QRectF plate(dial.center().x() - fm.horizontalAdvance(valueText()) / 2.0 - 2, dial.center().y() - fm.height() / 2.0,
                       fm.horizontalAdvance(valueText()) + 4, fm.height());
    p.setPen(Qt::NoPen);
    p.setBrush(StudioColours::card());
    p.drawRoundedRect(plate, 3, 3);
    p.setPen(Qt::white);
    p.setFont(numberFont);
    p.drawText(dial, Qt::AlignCenter, valueText());
    p.setPen(StudioColours::grey());
    p.setFont(sized(font(), 11, 600, 1));
    p.drawText(QRect(0, dial.bottom() + 8, width(), 18), Qt::AlignHCenter | Qt::AlignTop, label_);
}

void StudioKnob::mousePressEvent(QMouseEvent* event) {
    if (!dialRect().contains(event->position().toPoint())) return QWidget::mousePressEvent(event);
    dragging_ = true;
    lastY_ = event->position().y();
}

void StudioKnob::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    const double y = event->position().y();
    const double next = dragged(value_, y - lastY_);
    lastY_ = y;
    if (changed_) changed_(next);
}

void StudioKnob::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

QuickControlsPanel::QuickControlsPanel(std::vector<std::pair<QString, double>> values,
                                       std::function<void(const QString&, double)> changed, QWidget* parent)
    : QWidget(parent), values_(std::move(values)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (size_t i = 0; i < values_.size(); ++i) {
        // The panel keeps the value and the knob shows it; then the page hears of it.
        knobs_.push_back(new StudioKnob(values_[i].first, values_[i].second,
                                        [this, i, changed](double v) {
                                            values_[i].second = v;
                                            knobs_[i]->setValue(v);
                                            if (changed) changed(values_[i].first, v);
                                        },
                                        this));
    }
}

double QuickControlsPanel::valueOf(const QString& label) const {
    for (const auto& [key, value] : values_) {
        if (key == label) return value;
    }
    return 0;
}

StudioKnob* QuickControlsPanel::knob(const QString& label) const {
    for (auto* k : knobs_) {
        if (k->accessibleName() == label) return k;
    }
    return nullptr;
}

int QuickControlsPanel::heightForWidth(int) const {
    const int rows = static_cast<int>((knobs_.size() + 2) / 3);
    return rows * 104 + std::max(0, rows - 1) * 12;
}

void QuickControlsPanel::resizeEvent(QResizeEvent*) {
    const int w = knobWidth(width());
    for (size_t i = 0; i < knobs_.size(); ++i) {
        const int col = static_cast<int>(i % 3);
        const int row = static_cast<int>(i / 3);
        knobs_[i]->setGeometry(col * (w + 12), row * (104 + 12), w, 104);
    }
}

}  // namespace tavrix
