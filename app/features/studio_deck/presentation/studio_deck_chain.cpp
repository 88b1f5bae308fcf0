/*
 * Paints and wires the studio's signal chain in two forms: a vertical strip of clickable nodes
 * joined by connectors, and single tiles with a switch. Neither form changes a module's enabled
 * flag itself; a click or a switch change calls the toggle callback with the module's id. Nodes
 * and tiles paint from that flag, in the module's colour when on and in grey when off. The
 * handlers copy the id and the callback, so they do not depend on the constructor's arguments
 * staying alive.
 */
#include "features/studio_deck/presentation/studio_deck_chain.h"

#include "features/studio_deck/presentation/studio_deck_icons.h"
#include "features/studio_deck/presentation/studio_deck_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tavrix {

using namespace studio_deck_paint;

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
    // The half-pixel inset puts the 1 px outline on whole pixels and keeps it inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    const QRectF square(12, (height() - 34) / 2.0, 34, 34);
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(on ? colour : StudioColours::grey(), 0.14));
    p.drawRoundedRect(square, 9, 9);
    drawStudioIcon(p, module_.icon, on ? colour : StudioColours::grey(), square.adjusted(7, 7, -7, -7));
    // The pill at the right.
    const QFont pillFont = sized(font(), 11, 700, 1);
    const QFontMetrics pm(pillFont);
    // Measured on OFF in both states, so the pill and the text beside it do not move when the
    // state changes.
    const double pillW = pm.horizontalAdvance(QStringLiteral("OFF")) + 20;
    const QRectF pill(width() - 12 - pillW, (height() - 22) / 2.0, pillW, 22);
    p.setBrush(on ? alpha(colour, 0.16) : alpha(Qt::white, 0.04));
    p.drawRoundedRect(pill, 11, 11);
    p.setFont(pillFont);
    p.setPen(pillColour());
    p.drawText(pill, Qt::AlignCenter, pillText());
    const double textLeft = square.right() + 12;
    // The text fills the gap between the icon square and the pill. In a node 400 px wide with a 46
    // px pill it runs from 58 to 332, which is 274 px.
    const double textWidth = pill.left() - 10 - textLeft;
    const QFont labelFont = sized(font(), 14, 700);
    const QFont nameFont = sized(font(), 12, 400);
    const QFontMetrics lm(labelFont);
    const QFontMetrics nm(nameFont);
    // Centres the two lines as one block: line heights of 17 and 15 in a 62 px node leave 30, so
    // the text starts at 15.
    const double top = (height() - lm.height() - nm.height()) / 2.0;
    p.setFont(labelFont);
    p.setPen(Qt::white);
    p.drawText(QRectF(textLeft, top, textWidth, lm.height()), Qt::AlignLeft | Qt::AlignVCenter, module_.label);
    p.setFont(nameFont);
    p.setPen(StudioColours::grey());
    p.drawText(QRectF(textLeft, top + lm.height(), textWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nm.elidedText(module_.displayName, Qt::ElideRight, static_cast<int>(textWidth)));
}

// The 26 px hold the bar from y 1 to 13 and the chevron from 13 to 25.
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
        // Connectors go only between nodes: 12 modules get 11, a single module none.
        if (i > 0) column->addWidget(new StudioChainConnector(this));
        auto* node = new StudioChainNode(modules[i], this);
        const QString id = modules[i].id;
        connect(node, &QAbstractButton::clicked, this, [toggle, id] { toggle(id); });
        column->addWidget(node);
        nodes_.push_back(node);
    }
}

StudioSwitch::StudioSwitch(bool on, const QColor& colour, QWidget* parent) : QAbstractButton(parent), colour_(colour) {
    // Must precede setChecked(), which does nothing on a button that is not checkable.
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
    // The knob is 22 px wide, so it spans 2..24 when off and 22..44 when on, flush with the ends
    // of the track at 2 and 44.
    p.drawEllipse(QRectF(on ? 22 : 2, 2, 22, 22));
}

ModuleTile::ModuleTile(const StudioModule& module, std::function<void(const QString&)> toggle, QWidget* parent)
    : QWidget(parent), module_(module) {
    setMinimumHeight(64);
    auto* row = new QHBoxLayout(this);
    // The left margin clears the icon square drawn in paintEvent(), which spans x 14 to 50, and
    // leaves 12 px before the texts.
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
    // The switch got its starting state in its constructor, before this connection, so building a
    // tile toggles nothing. The signal also fires when code changes the state through
    // setChecked(), and its bool is dropped: the callback learns only the id.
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
    // Spans width - 26 to width - 10, to the right of the switch, which the layout keeps at least
    // 30 px from the edge.
    drawStudioGlyph(p, StudioGlyph::chevronRight, alpha(Qt::white, 0.2), QRectF(width() - 26, height() / 2.0 - 8, 16, 16));
}

}  // namespace tavrix
