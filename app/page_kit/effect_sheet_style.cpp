/*
 * Styles the controls of an effect sheet, paints its selectable tiles and builds and places the
 * sheet itself. The style functions only set appearance on widgets the caller owns. For the
 * structure, addSheetColumn comes first, because addSheetHeader needs the column and layout it
 * produces; placeBottomSheet comes after the content is filled, because it measures that content.
 * EffectTile measures itself in heightForWidth and draws itself in paintEvent, and the two must
 * use the same fonts, padding and gaps or the text no longer fits its tile.
 */
#include "page_kit/effect_sheet_style.h"

#include "design_system/tavrix_control_styles.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_icons.h"
#include "design_system/tavrix_keyboard_focus.h"
#include "design_system/tavrix_sheet.h"
#include "design_system/tavrix_theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QSlider>
#include <QToolButton>

#include <algorithm>

namespace tavrix::effect_sheet_detail {

namespace {

// Shared by the measuring and the painting of a tile; the check size also sets the least title
// height when the tile can show a check.
constexpr int kPadX = 14;
constexpr int kPadY = 7;
constexpr int kCheck = 20;

}  // namespace

// Hover and keyboard focus share the amber border, so the focused button stays visible without a
// separate focus frame.
void styleAction(QPushButton* button) {
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: 1px solid %1; color: %2;"
                                         " border-radius: 10px; padding: 8px 16px; font-weight: 700; }"
                                         " QPushButton:hover, QPushButton:focus { border-color: %3; }"
                                         " QPushButton:pressed { background: %4; }")
                              .arg(tavrixCssRgb(QColor(0x3A, 0x43, 0x55)), tavrixCssRgb(kText), tavrixCssRgb(kAmber),
                                   tavrixCssRgba(kAmber, 0.18)));
}

// The checked look appears only on a button the caller has made checkable. The 18 px minimum
// height plus 6 px of padding above and below gives 30 px inside the border, room for two 14 px
// corners.
void styleChip(QPushButton* button) {
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; color: %3; border-radius: 14px;"
                                         " padding: 6px 16px; min-height: 18px; font-weight: 600; }"
                                         " QPushButton:checked { background: %4; border: 1.5px solid %5; color: %5; }")
                              .arg(tavrixCssRgb(kTile), tavrixCssRgb(kTileBorder), tavrixCssRgb(QColor(0xC8, 0xCF, 0xDB)),
                                   tavrixCssRgba(kAmber, 0.22), tavrixCssRgb(kAmber)));
}

void styleSlider(QSlider* slider) {
    slider->setCursor(Qt::PointingHandCursor);
    slider->setMinimumWidth(120);
    tavrixStyleSlider(slider, kAmber);
}

void styleToggle(QToolButton* button) {
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 12px;"
                                         " color: %3; font-weight: 700; padding: 8px 16px; }"
                                         " QToolButton:checked { border-color: %4; color: %4; }")
                              .arg(tavrixCssRgb(kTile), tavrixCssRgb(kTileBorder), tavrixCssRgb(kText),
                                   tavrixCssRgb(kAmber)));
}

// Bare declarations without a selector: they apply to the widget that receives them and to its
// children.
QString stateStyle(bool on) {
    return QStringLiteral("color: %1; letter-spacing: 1px;").arg(tavrixCssRgb(on ? kAmber : kGrey));
}

// The text carries two parts: the first line is the title, and what follows the first line break
// is the description, which may be empty.
EffectTile::EffectTile(const QString& text, bool markChosen, QWidget* parent)
    : QPushButton(text, parent), markChosen_(markChosen) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // A click leaves no focus behind; Tab still reaches the tile.
    setFocusPolicy(Qt::TabFocus);
    // Layouts ask a plain widget for heightForWidth only when its size policy carries this flag;
    // without it, wrapped descriptions would get the height of sizeHint.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Used for measuring, eliding and painting alike, so the bold weight is counted in each of them.
QFont EffectTile::titleFont() const {
    QFont f = TavrixTheme::dark().font(TavrixTextRole::labelLarge, font());
    f.setWeight(QFont::Bold);
    return f;
}

QFont EffectTile::descriptionFont() const {
    QFont f = TavrixTheme::dark().font(TavrixTextRole::bodyMedium, font());
    f.setPixelSize(12);  // under the title's size, so the descriptions keep to one line
    return f;
}

// Adds padding, title row and wrapped description. With a check (20 px), a title font no taller
// than that and a 15 px description, the result is 7 + 20 + 3 + 15 + 7 = 52; without a description
// it is 34.
int EffectTile::heightForWidth(int width) const {
    const QString description = text().section(QLatin1Char('\n'), 1);
    // Stays at least 1 for widths of 28 px or less, where the padding alone would use up the tile.
    const int inner = std::max(1, width - 2 * kPadX);
    const int below = description.isEmpty() ? 0
                                            : 3 + QFontMetrics(descriptionFont())
                                                      .boundingRect(QRect(0, 0, inner, 10000), Qt::TextWordWrap, description)
                                                      .height();
    return kPadY + std::max(QFontMetrics(titleFont()).height(), markChosen_ ? kCheck : 0) + below + kPadY;
}

QSize EffectTile::sizeHint() const { return {260, heightForWidth(260)}; }

// The height a row needs comes from heightForWidth; a minimum taken at the narrowest width would
// make a scroll area reserve room for descriptions wrapped far more than they ever are.
QSize EffectTile::minimumSizeHint() const { return {170, heightForWidth(QWIDGETSIZE_MAX / 2)}; }

void EffectTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool chosen = isChecked();
    // The 2 px pen of a chosen tile is centred on its path, so the 1 px inset keeps the outer half
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(chosen ? kAmber : kTileBorder, chosen ? 2 : 1));
    p.setBrush(chosen ? QColor(kAmber.red(), kAmber.green(), kAmber.blue(), 40) : (isDown() ? kTileBorder : kTile));
    p.drawRoundedRect(box, 12, 12);
    // The half-pixel inset centres the 1 px dashed line on a pixel row instead of spreading it
    // over two.
    if (hasFocus()) {
        p.setPen(QPen(kGrey, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(4.5, 4.5, -4.5, -4.5), 9, 9);
    }
    const QRect inner = rect().adjusted(kPadX, kPadY, -kPadX, -kPadY);
    // Must match the title row in heightForWidth, as must the 3 px gap before the description
    // below.
    const int titleHeight = std::max(QFontMetrics(titleFont()).height(), markChosen_ ? kCheck : 0);
    QRect titleRect(inner.left(), inner.top(), inner.width(), titleHeight);
    if (markChosen_ && chosen) {
        // QRect::right() is the last pixel inside the rectangle, hence the + 1. In a 260 px tile,
        // inner ends at 245, the check covers 226 to 245 and the title stops at 219, leaving a 6
        // px gap.
        p.drawPixmap(inner.right() - kCheck + 1, inner.top(),
                     tavrixIconPixmap(TavrixIcon::checkCircle, kAmber, kCheck, devicePixelRatioF()));
        titleRect.setRight(inner.right() - kCheck - 6);
    }
    p.setFont(titleFont());
    p.setPen(chosen ? kAmber : kText);
    // The title is cut with an ellipsis rather than wrapped, because heightForWidth reserves a
    // single line for it.
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(titleFont()).elidedText(text().section(QLatin1Char('\n'), 0, 0), Qt::ElideRight,
                                                    titleRect.width()));
    p.setFont(descriptionFont());
    p.setPen(kGrey);
    p.drawText(inner.adjusted(0, titleHeight + 3, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               text().section(QLatin1Char('\n'), 1));
}

// The sheet must already have its layout, whose margins are read here. Without a parent window the
// width is 720 and the height has no cap.
void placeBottomSheet(QDialog* sheet, QWidget* content, double maxShare) {
    QWidget* window = sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
    const int width = window ? window->width() : 720;
    const QMargins frame = sheet->layout()->contentsMargins();
    const int inner = width - frame.left() - frame.right();
    // As the scroll area reckons: the larger of the height for that width and the minimum height.
    const int needed = std::max(content->hasHeightForWidth() ? content->heightForWidth(inner) : content->sizeHint().height(),
                                content->minimumSizeHint().height());
    const int wanted = needed + frame.top() + frame.bottom() + 2;
    // With a 760 px high window and a share of 0.9, the sheet takes what it needs up to 684 px;
    // taller content is left to scroll.
    const int height = window ? std::min(wanted, static_cast<int>(window->height() * maxShare)) : wanted;
    placeTavrixBottomSheet(sheet, width, height);
}

// Installs a layout on the panel, which must not have one yet, and returns the inner layout for
// the caller to fill. The new column belongs to the panel, and `column` must not be null.
QVBoxLayout* addSheetColumn(QWidget* panel, const QMargins& margins, int spacing, QWidget** column) {
    auto* outer = new QHBoxLayout(panel);
    outer->setContentsMargins(margins);
    *column = new QWidget(panel);
    (*column)->setMaximumWidth(kSheetColumnWidth);
    outer->addStretch(1);
    // At 100 to 1 to 1 the column takes about 98% of the free width until it reaches its maximum;
    // beyond that the two stretches share the rest equally and keep it centred.
    outer->addWidget(*column, 100);
    outer->addStretch(1);
    auto* layout = new QVBoxLayout(*column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The state label starts empty, so the caller sets its text and style through `state`. Both output
// pointers must be valid, and the widgets they receive belong to the column.
void addSheetHeader(QWidget* column, QVBoxLayout* layout, const QString& title, const QString& stateName,
                    const QString& switchName, QLabel** state, QCheckBox** onSwitch) {
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* titleLabel = tavrixSheetLabel(column, title, TavrixTextRole::headlineMedium);
    titleLabel->setWordWrap(false);
    header->addWidget(titleLabel);
    // Absorbs the spare width, which keeps the title at the left and the state and switch at the
    // right.
    header->addStretch(1);
    *state = tavrixSheetLabel(column, QString(), TavrixTextRole::labelLarge);
    (*state)->setObjectName(stateName);
    (*state)->setWordWrap(false);
    header->addWidget(*state, 0, Qt::AlignVCenter);
    *onSwitch = new TavrixSwitchRow(QString(), kAmber, column);
    (*onSwitch)->setObjectName(switchName);
    (*onSwitch)->setAccessibleName(title);
    tavrixPressOnEnter(*onSwitch);
    header->addWidget(*onSwitch, 0, Qt::AlignVCenter);
    layout->addLayout(header);
}

}  // namespace tavrix::effect_sheet_detail
