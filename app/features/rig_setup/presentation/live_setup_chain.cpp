/*
 * Provides the widgets for a signal chain editor: a strip of chips that can be tapped or dragged
 * into a new order, and cards with an on switch and a body that folds away. State flows one way:
 * the owner calls present() with the current order, on flags and open cards, and the widgets
 * repaint from that. User input flows back only as signals, and neither the strip nor a card
 * changes its own order, on or expanded state when it emits one. The strip watches its draggable
 * chips through an event filter, and a card watches its header in the same way.
 */
#include "features/rig_setup/presentation/live_setup_chain.h"

#include "design_system/tavrix_accessible.h"
#include "design_system/tavrix_tab_order.h"
#include "design_system/tavrix_theme.h"
#include "features/rig_setup/presentation/live_setup_rows.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace tavrix {

namespace {

// The chain's own blue: the outline of a chip whose node is on.
const QColor kChainBlue(0x4D, 0x9F, 0xFF);

}  // namespace

LiveSetupSwitch::LiveSetupSwitch(const QString& name, const QColor& accent, QWidget* parent)
    : QAbstractButton(parent), accent_(accent) {
    // Without this the button would keep no on state and toggled, which the card forwards as
    // switched, would not fire on a click.
    setCheckable(true);
    // The card's header, read by the same name, opens the card.
    setAccessibleName(QStringLiteral("Ligar ") + name);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Signals are blocked while the state is set, so showing a value from the owner does not come back
// as a user's toggle. LiveSetupCard::present relies on this to avoid a loop through switched.
void LiveSetupSwitch::setOn(bool on) {
    const QSignalBlocker block(this);
    setChecked(on);
    update();
}

void LiveSetupSwitch::paintEvent(QPaintEvent*) {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    // At the hinted 48 x 28 the track is 44 x 20 with a corner radius of 10, which makes its ends
    // half circles.
    const QRectF track = QRectF(rect()).adjusted(2, 4, -2, -4);
    QColor fill = accent_;
    fill.setAlphaF(0.4f);
    painter.setPen(on ? Qt::NoPen : QPen(p.secondaryText.darker(140), 1.5));
    painter.setBrush(on ? fill : p.background);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The thumb is taller than the track and overlaps it: at 48 x 28 it is 24 across, starting at
    // x = 1 when off and at 48 - 24 - 1 = 23 when on.
    const double d = height() - 4;
    const double x = on ? width() - d - 1 : 1;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? accent_ : p.secondaryText);
    painter.drawEllipse(QRectF(x, 2, d, d));
    if (hasFocus()) {
        painter.setPen(QPen(accent_, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
    }
}

LiveSetupChip::LiveSetupChip(int nodeValue, const QString& label, bool draggable, QWidget* parent)
    : QWidget(parent), node_(nodeValue), label_(label), draggable_(draggable) {
    setObjectName(QStringLiteral("setupChip_") + label);
    setAccessibleName(label);
    // A chip opens its card, also from a screen reader or the keyboard.
    tavrixReadAsButton(this, [this] { emit tapped(); });
    setCursor(draggable ? Qt::OpenHandCursor : Qt::PointingHandCursor);
    // Set on the widget itself so that sizeHint measures with the same font paintEvent draws with.
    setFont(TavrixTheme::dark().font(TavrixTextRole::labelLarge, font()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Unchanged state returns early, so the strip can call this on each refresh without a repaint. A
// first call with both flags false also returns, which is right because the fields start out that
// way.
void LiveSetupChip::present(bool on, bool open) {
    if (on == on_ && open == open_) return;
    on_ = on;
    open_ = open;
    update();
}

// The 28 extra pixels leave 14 on each side of the centred label. With the fixed size policy this
// hint is the chip's real size in a layout.
QSize LiveSetupChip::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(label_) + 28, 36};
}

void LiveSetupChip::paintEvent(QPaintEvent*) {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Open wins over on: an open chip gets the white outline whatever its node's state, and the
    // fill and label colour still tell on from off.
    QColor outline = open_ ? QColor(255, 255, 255, 153) : (on_ ? kChainBlue : p.surface.lighter(130));
    painter.setPen(QPen(outline, open_ ? 2.0 : 1.5));
    painter.setBrush(on_ ? p.surface.lighter(190) : p.background);
    painter.drawRoundedRect(box, 10, 10);
    painter.setPen(on_ ? QColor(Qt::white) : p.secondaryText);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, label_);
}

// Only the fixed input chip emits from here. A release outside the chip cancels the tap.
void LiveSetupChip::mouseReleaseEvent(QMouseEvent* event) {
    // Draggable chips are handled by their strip, which tells a tap from a drag.
    if (!draggable_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
}

// The input chip sits outside row_ and is not in chips_, so it cannot be dragged and does not
// count in the positions and gaps that reordered reports.
LiveSetupChainStrip::LiveSetupChainStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("setupChainStrip"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QLabel(QStringLiteral("CADEIA DE SINAL  (arraste para mudar a ordem, toque para abrir)"), this);
    header->setObjectName(QStringLiteral("setupChainHeader"));
    TavrixTheme::setTextRole(header, TavrixTextRole::bodyMedium);
    column->addWidget(header);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    input_ = new LiveSetupChip(0, liveSetupChipLabel(0), false, this);
    connect(input_, &LiveSetupChip::tapped, this, [this] { emit chipTapped(0); });
    line->addWidget(input_);
    auto* arrow = new QLabel(QStringLiteral("→"), this);
    TavrixTheme::setTextRole(arrow, TavrixTextRole::bodyLarge);
    line->addWidget(arrow);
    row_ = new QWidget(this);
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(8);
    // The trailing stretch keeps the chips packed to the left. present() inserts chip i at layout
    // index i, which always lands before this stretch.
    rowLayout_->addStretch(1);
    line->addWidget(row_, 1);
    column->addLayout(line);
    // A child of the row but not of its layout, so placeMarker can set its geometry freely without
    // pushing the chips apart.
    marker_ = new QWidget(row_);
    marker_->setObjectName(QStringLiteral("setupChainDropMarker"));
    marker_->setAttribute(Qt::WA_StyledBackground);
    marker_->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(kChainBlue.name()));
    marker_->hide();
}

// Chips are rebuilt only when the order differs; otherwise the existing ones just take the new on
// and open flags. isOn is called for node 0 and for each node in the order, so it must be a
// callable function.
void LiveSetupChainStrip::present(const std::vector<int>& order, const std::function<bool(int)>& isOn,
                                  const std::set<TavrixNodeId>& open) {
    if (order != order_) {
        for (LiveSetupChip* chip : chips_) {
            rowLayout_->removeWidget(chip);
            // Deletion is deferred because a listener of reordered or chipTapped may call
            // present() while eventFilter is still handling an event of that very chip.
            chip->deleteLater();
        }
        chips_.clear();
        order_ = order;
        for (size_t i = 0; i < order.size(); ++i) {
            const int node = order[i];
            auto* chip = new LiveSetupChip(node, liveSetupChipLabel(node), true, row_);
            chip->installEventFilter(this);
            // The node is captured by value, so a tap names the right node wherever the chip
            // stands. This path serves taps raised through tavrixReadAsButton; mouse taps on these
            // chips are emitted by eventFilter.
            connect(chip, &LiveSetupChip::tapped, this, [this, node] { emit chipTapped(node); });
            rowLayout_->insertWidget(static_cast<int>(i), chip);
            chips_.push_back(chip);
        }
        // pressed_ is an index into the old chips_, so a press that was under way must not carry
        // over to the new ones.
        pressed_ = -1;
        dragging_ = false;
        // Made anew on each order: Tab reaches them after INPUT, in the order they show.
        tavrixTabInReadingOrder({row_});
    }
    input_->present(isOn(0), open.count(TavrixNodeId::inputGain) > 0);
    for (LiveSetupChip* chip : chips_) {
        const int node = chip->nodeValue();
        // The range is checked before the cast, so a node value outside 0 to 9 is never looked up
        // as a TavrixNodeId and its chip shows as closed.
        chip->present(isOn(node), node >= 0 && node <= 9 && open.count(static_cast<TavrixNodeId>(node)) > 0);
    }
}

// Counts the chips whose centre lies strictly left of x. With centres at 40, 120 and 200, x = 130
// gives gap 2, x = 120 gives 1 and x = 250 gives 3. A chip at position 1 dropped at gap 1 or 2
// therefore stays where it was, and reordered is emitted even then.
int LiveSetupChainStrip::gapAt(int x) const {
    int gap = 0;
    for (LiveSetupChip* chip : chips_) {
        if (chip->geometry().center().x() < x) ++gap;
    }
    return gap;
}

// Puts the 3 pixel bar inside the 8 pixel space between chips. If one chip's right() is 99, the
// next starts at 108 and the bar goes to 103, covering 103 to 105. Gap 0 would give -5 for a first
// chip at 0, so the result is clamped to 0; the last gap is placed from the right edge of the last
// chip.
void LiveSetupChainStrip::placeMarker(int gap) {
    int x = 0;
    if (chips_.empty()) {
        x = 0;
    } else if (gap >= static_cast<int>(chips_.size())) {
        x = chips_.back()->geometry().right() + 3;
    } else {
        x = chips_[static_cast<size_t>(gap)]->geometry().left() - 5;
    }
    marker_->setGeometry(std::max(0, x), 0, 3, row_->height());
    marker_->raise();
    marker_->show();
}

// Turns press, move and release on a draggable chip into a tap or a drop. Handled events return
// true, so the chip's own mouse handlers do not run for them.
bool LiveSetupChainStrip::eventFilter(QObject* watched, QEvent* event) {
    auto* chip = qobject_cast<LiveSetupChip*>(watched);
    if (!chip) return QWidget::eventFilter(watched, event);
    const auto index = static_cast<int>(std::find(chips_.begin(), chips_.end(), chip) - chips_.begin());
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) break;
            pressed_ = index;
            // Kept in row_ coordinates, the ones gapAt expects, so later move positions can be
            // compared with it directly.
            pressPos_ = chip->mapTo(row_, e->position().toPoint());
            dragging_ = false;
            return true;
        }
        case QEvent::MouseMove: {
            if (pressed_ < 0) break;
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint at = chip->mapTo(row_, e->position().toPoint());
            // Once the pointer has gone the platform's drag distance, dragging_ stays set until
            // the release. Moving back to the start still ends as a drop, not as a tap.
            if (!dragging_ && (at - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
                dragging_ = true;
                chips_[static_cast<size_t>(pressed_)]->setCursor(Qt::ClosedHandCursor);
            }
            if (dragging_) placeMarker(gapAt(at.x()));
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (pressed_ < 0) break;
            auto* e = static_cast<QMouseEvent*>(event);
            // The press state is copied out and cleared before anything is emitted, since a
            // listener may call present() and replace chips_ during the signal.
            const int from = pressed_;
            const bool dragged = dragging_;
            pressed_ = -1;
            dragging_ = false;
            marker_->hide();
            if (from < static_cast<int>(chips_.size())) chips_[static_cast<size_t>(from)]->setCursor(Qt::OpenHandCursor);
            if (dragged) {
                // The drop position is worked out before the signal goes out, and the chip is not
                // touched afterwards.
                emit reordered(from, gapAt(chip->mapTo(row_, e->position().toPoint()).x()));
            } else if (chip->rect().contains(e->position().toPoint())) {
                emit chipTapped(chip->nodeValue());
            }
            return true;
        }
        default: break;
    }
    return QWidget::eventFilter(watched, event);
}

// Builds the header and an empty body; the owner adds rows through body(). Colours, the chevron
// and the switch position are not set until the first present() call.
LiveSetupCard::LiveSetupCard(TavrixNodeId node, const QString& title, const QColor& accent, QWidget* parent)
    : QFrame(parent), node_(node), accent_(accent) {
    setObjectName(QStringLiteral("setupCard_") + title);
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(0);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("setupCardHeader"));
    header_->setCursor(Qt::PointingHandCursor);
    // The header is a plain widget without a click signal, so the card's eventFilter picks up its
    // mouse releases. A left click on the switch inside it is accepted by the button and does not
    // also open or close the card.
    header_->installEventFilter(this);
    header_->setAccessibleName(title);
    tavrixReadAsButton(header_, [this] { emit headerTapped(); });
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(10);
    dot_ = new QWidget(header_);
    dot_->setFixedSize(10, 10);
    dot_->setAttribute(Qt::WA_StyledBackground);
    headerRow->addWidget(dot_);
    title_ = new QLabel(title, header_);
    title_->setObjectName(QStringLiteral("setupCardTitle"));
    TavrixTheme::setTextRole(title_, TavrixTextRole::labelLarge);
    headerRow->addWidget(title_);
    chevron_ = new QLabel(header_);
    chevron_->setObjectName(QStringLiteral("setupCardChevron"));
    TavrixTheme::setTextRole(chevron_, TavrixTextRole::bodyMedium);
    // The header says itself whether it is open.
    tavrixReadAsDecoration(chevron_);
    headerRow->addWidget(chevron_);
    headerRow->addStretch(1);
    switch_ = new LiveSetupSwitch(title, accent_, header_);
    switch_->setObjectName(QStringLiteral("setupCardSwitch"));
    headerRow->addWidget(switch_);
    column->addWidget(header_);
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) { emit switched(on); });

    bodyWidget_ = new QWidget(this);
    bodyWidget_->setObjectName(QStringLiteral("setupCardBody"));
    bodyLayout_ = new QVBoxLayout(bodyWidget_);
    bodyLayout_->setContentsMargins(0, 10, 0, 6);
    bodyLayout_->setSpacing(6);
    // The effect belongs to the body once it is set there. It is only enabled or disabled later,
    // at a fixed opacity, and it changes the drawing alone, so the rows still take input.
    dim_ = new QGraphicsOpacityEffect(bodyWidget_);
    dim_->setOpacity(0.6);
    dim_->setEnabled(false);
    bodyWidget_->setGraphicsEffect(dim_);
    bodyWidget_->hide();
    column->addWidget(bodyWidget_);
}

QString LiveSetupCard::title() const { return title_->text(); }

// presented_ forces the first call through both blocks. Without it, present(false, false) would
// match the initial fields and return with the dot, title and chevron still unstyled. After that
// each block runs only for the flag that changed, so opening a card does not reset its style
// sheets.
void LiveSetupCard::present(bool on, bool expanded) {
    if (presented_ && on == on_ && expanded == expanded_) return;
    const TavrixPalette& p = TavrixTheme::dark().palette();
    if (!presented_ || on != on_) {
        dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;")
                                .arg((on ? accent_ : p.secondaryText.darker(130)).name()));
        title_->setStyleSheet(QStringLiteral("color: %1;")
                                  .arg(on ? QStringLiteral("#FFFFFF") : p.secondaryText.darker(115).name()));
        switch_->setOn(on);
        dim_->setEnabled(!on);
    }
    if (!presented_ || expanded != expanded_) {
        chevron_->setText(expanded ? QStringLiteral("▴") : QStringLiteral("▾"));
        bodyWidget_->setVisible(expanded);
        // The chevron is marked as decoration, so this call is what tells a screen reader that the
        // card is open or closed.
        tavrixSetReadExpanded(header_, expanded);
    }
    on_ = on;
    expanded_ = expanded;
    presented_ = true;
    update();
}

void LiveSetupCard::paintEvent(QPaintEvent*) {
    const TavrixPalette& p = TavrixTheme::dark().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = on_ ? accent_ : QColor(255, 255, 255);
    border.setAlphaF(on_ ? 0.35f : 0.06f);
    // Half of the 1.5 pixel pen falls outside the rectangle, and the 1 pixel inset leaves room for
    // it so the border is not cut off.
    painter.setPen(QPen(border, 1.5));
    painter.setBrush(p.surface);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
}

// Only a left release inside the header counts, so dragging off it cancels the tap. The card emits
// and waits: opening happens when the owner calls present().
bool LiveSetupCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::MouseButtonRelease) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && header_->rect().contains(e->position().toPoint())) {
            emit headerTapped();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace tavrix
