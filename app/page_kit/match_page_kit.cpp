/*
 * Makes the widgets the match pages are put together from: header, chip rows, hints, buttons,
 * progress displays and a level meter that paints itself. Widgets made with a parent belong to it,
 * while matchColumnWidget() returns one that the caller must place. Where a function also fills in
 * a `column` pointer, the caller adds its rows to that layout. User choices go out through
 * callbacks or the button's own signals, and colours come from the dark theme or from fixed
 * values.
 */
#include "page_kit/match_page_kit.h"

#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_title_bar.h"
#include "page_kit/tone_display_kit.h"

#include <QBoxLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {
namespace {

// Used by the meter and by matchRow(), so that bars and controls begin at the same distance from
// the left.
constexpr int kMatchLabelWidth = 150;
// Kept free at the right of the meter for the level text, so the end of the bar does not move as
// the number changes.
constexpr int kMatchTextWidth = 90;

}  // namespace

QVBoxLayout* matchScreenColumn(QWidget* page) {
    page->setObjectName(QStringLiteral("tavrixPage"));
    // A plain QWidget does not paint a style sheet background without this attribute.
    page->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    return column;
}

QToolButton* addMatchHeader(QWidget* page, QLayout* layout, const QString& title, const QString& objectName) {
    // The cast is not checked, so `layout` has to be a QBoxLayout, such as the one
    // matchScreenColumn() returns.
    const TavrixTitleBar header =
        tavrixTitleBar(page, static_cast<QBoxLayout*>(layout), {.title = title, .titleName = objectName});
    header.row->setContentsMargins(16, 16, 16, 0);
    // `page` is also the context object, so the connection ends when the page is destroyed.
    QObject::connect(header.back, &QToolButton::clicked, page, [page] { tavrixPopPage(page); });
    return header.back;
}

MatchMeter::MatchMeter(const QString& label, double linearLevel, QWidget* parent)
    : QWidget(parent), dbfs_(dbfs(linearLevel)) {
    setMinimumHeight(22);
    // 150 for the label, 80 for the bar and 90 for the text: at 320 the bar is still 80 wide.
    setMinimumWidth(kMatchLabelWidth + 80 + kMatchTextWidth);
    setAccessibleName(label + levelText(dbfs_));
    // The label has no field of its own; paintEvent() and setLevel() read it back from this
    // property.
    setProperty("matchLabel", label);
}

// 1.0 gives 0 dB, 0.5 about -6 and 0.1 gives -20. The logarithm has no finite value at zero, so
// zero and below become -100, which levelText() reads as no signal.
double MatchMeter::dbfs(double linearLevel) { return linearLevel > 0 ? 20.0 * std::log10(linearLevel) : -100.0; }
// Spreads -60 to 0 dB over the length of the bar: -20 fills two thirds, while -60 and below leave
// it empty.
double MatchMeter::fill(double dbfs) { return std::clamp((dbfs + 60.0) / 60.0, 0.0, 1.0); }
// The limits are strict and tested from the top: 0.95 is about -0.4 dB and red, 0.5 is about -6
// and green, and exactly -12 already gets the quiet colour.
QColor MatchMeter::colour(double dbfs) {
    if (dbfs > -1) return kMatchRecordRed;
    if (dbfs > -12) return kMatchGreen;
    return QColor(0x5B, 0x6B, 0x85);
}
// The text follows the label directly in the accessible name, hence the two leading spaces. The
// limit of -99 catches the -100 that dbfs() gives for silence.
QString MatchMeter::levelText(double dbfs) {
    if (dbfs <= -99) return QStringLiteral("  sem sinal");
    return QStringLiteral("  ") + QString::number(std::llround(dbfs)) + QStringLiteral(" dBFS");
}

void MatchMeter::setLevel(double linearLevel) {
    const double next = dbfs(linearLevel);
    // An exact comparison is enough here: all silent levels become the same -100, so a silent
    // input neither repaints nor renames the meter.
    if (next == dbfs_) return;
    dbfs_ = next;
    setAccessibleName(property("matchLabel").toString() + levelText(dbfs_));
    update();
}

void MatchMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    const QFont font = TavrixTheme::dark().font(TavrixTextRole::bodyMedium, this->font());
    p.setFont(font);
    p.setPen(palette.secondaryText);
    p.drawText(QRect(0, 0, kMatchLabelWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, property("matchLabel").toString());
    // A track 8 high, centred vertically. In a meter 400 wide it starts at 150 and is 160 long,
    // and -20 dB then fills about 107 of it. Below 240 the width is held at 0 instead of turning
    // negative.
    const QRectF bar(kMatchLabelWidth, height() / 2.0 - 4, std::max(0, width() - kMatchLabelWidth - kMatchTextWidth), 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2A, 0x30, 0x3C));
    p.drawRoundedRect(bar, 4, 4);
    p.setBrush(colour(dbfs_));
    p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * fill(dbfs_), bar.height()), 4, 4);
    p.setPen(palette.mainText);
    p.drawText(QRect(width() - kMatchTextWidth, 0, kMatchTextWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
               levelText(dbfs_));
}

QWidget* matchChipRow(QWidget* parent, const std::vector<QString>& labels, int selected, bool enabled, const QColor& accent,
                      std::function<void(int)> onPick) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    // The chips share one callback, which lives as long as a connection still holds it.
    auto pick = std::make_shared<std::function<void(int)>>(std::move(onPick));
    for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
        auto* chip = new QPushButton(labels[static_cast<size_t>(i)], row);
        chip->setCheckable(true);
        // A `selected` outside the labels, such as -1, leaves all chips unchecked.
        chip->setChecked(i == selected);
        chip->setEnabled(enabled);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setMinimumHeight(34);
        chip->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid #3A4250; "
                                           "border-radius: 17px; padding: 6px 14px; font-weight: 600; }"
                                           "QPushButton:checked { background: %2; color: %3; border-color: %2; }"
                                           "QPushButton:disabled { color: #5D6674; border-color: #2C323C; }"
                                           "QPushButton:checked:disabled { background: #3A4250; color: #9AA4B5; }")
                                .arg(palette.mainText.name(), accent.name(), palette.onPrimary.name()));
        QObject::connect(chip, &QPushButton::clicked, row, [pick, i, chip, selected] {
            // Qt has already toggled the chip when clicked arrives. Putting it back first means
            // that the row still shows the old choice if the pick changes nothing. The chosen chip
            // can be pressed too: it stays checked and its position is passed on again.
            chip->setChecked(i == selected);  // the page redraws from the controller
            (*pick)(i);
        });
        layout->addWidget(chip);
    }
    layout->addStretch(1);
    return row;
}

QLabel* matchHint(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    // By default a QLabel guesses whether its text is rich text; this way characters such as "<"
    // are shown as they are.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(TavrixTheme::dark().palette().secondaryText.name()));
    return label;
}

QWidget* matchNote(QWidget* parent, TavrixStatusIcon icon, const QColor& colour, const QString& text) {
    return new ToneBanner(icon, colour, text, parent);
}

QPushButton* matchFilledButton(QWidget* parent, const QString& text, const QColor& colour, bool record) {
    auto* button = new QPushButton(text, parent);
    button->setMinimumHeight(44);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; "
                                         "padding: 10px 18px; font-weight: 700; font-size: 14px; }"
                                         "QPushButton:disabled { background: #3A4250; color: #8A93A3; }")
                              .arg(colour.name()));
    if (record) {
        QPixmap dot(16, 16);
        // A new pixmap has undefined content, so it is cleared before the dot is drawn. The dot is
        // 12 wide with 2 free on each side.
        dot.fill(Qt::transparent);
        QPainter p(&dot);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(2, 2, 12, 12));
        button->setIcon(QIcon(dot));
    }
    return button;
}

QPushButton* matchOutlinedButton(QWidget* parent, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setMinimumHeight(40);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(tavrixOutlinedButtonStyle(TavrixTheme::dark().palette().mainText));
    return button;
}

QWidget* matchBusy(QWidget* parent, const QStringList& lines) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(10);
    auto* bar = new QProgressBar(box);
    // Equal limits of 0 put the bar in its busy state, which moves without showing a share done.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    // value(0) gives an empty string for an empty list, where at(0) would be out of range.
    bar->setAccessibleName(lines.value(0));
    column->addWidget(bar);
    for (const QString& line : lines) {
        auto* label = new QLabel(line, box);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        TavrixTheme::setTextRole(label, TavrixTextRole::bodyLarge);
        column->addWidget(label);
    }
    return box;
}

QWidget* matchProgress(QWidget* parent, double progress) {
    auto* bar = new QProgressBar(parent);
    // A thousand steps let the bar move finely. MatchPage later sets values on the same scale, so
    // this range and its matchProgressValue() belong together.
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 1000)));
    bar->setTextVisible(false);
    bar->setFixedHeight(8);
    bar->setAccessibleName(QStringLiteral("Progresso da gravação"));
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: #2A303C; border: none; border-radius: 4px; }"
                                      "QProgressBar::chunk { background: %1; border-radius: 4px; }")
                           .arg(kMatchRecordRed.name()));
    return bar;
}

// The widget has no parent, so the caller owns it until it goes into a layout or a scroll area.
// `column` must not be null: the layout is written through it.
QWidget* matchColumnWidget(QVBoxLayout** column) {
    auto* widget = new QWidget;
    *column = new QVBoxLayout(widget);
    (*column)->setContentsMargins(16, 12, 16, 24);
    (*column)->setSpacing(12);
    return widget;
}

QWidget* matchRow(QWidget* parent, const QString& label, QWidget* value, int spacing) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // A negative spacing keeps the one the style provides.
    if (spacing >= 0) layout->setSpacing(spacing);
    auto* text = new QLabel(label, row);
    text->setFixedWidth(kMatchLabelWidth);
    // The size of the key-value rows above and below it.
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(TavrixTheme::dark().palette().secondaryText.name()));
    layout->addWidget(text);
    // The row takes over `value`, which may have been made without a parent, and deletes it along
    // with itself.
    value->setParent(row);
    layout->addWidget(value, 1);
    return row;
}

QPushButton* matchTakeButton(QWidget* parent, const QString& text, qreal devicePixelRatio) {
    QPushButton* button = matchFilledButton(parent, text, TavrixTheme::dark().palette().primary);
    // The pixmap is made for the given pixel ratio, which the caller takes from the screen the
    // button will be on.
    button->setIcon(QIcon(tavrixStatusIconPixmap(TavrixStatusIcon::checkCircle, Qt::white, 18, devicePixelRatio)));
    return button;
}

QFrame* matchFiguresBox(QWidget* parent, const QString& objectName, int spacing, QVBoxLayout** column) {
    auto* box = new QFrame(parent);
    box->setObjectName(objectName);
    // The selector names this one frame. QLabel is a QFrame too, so a plain "QFrame" rule would
    // draw the border and background around each label inside the box as well.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: #161B22; border: 1px solid #2C323C; border-radius: 10px; }").arg(objectName));
    *column = new QVBoxLayout(box);
    (*column)->setContentsMargins(14, 12, 14, 12);
    (*column)->setSpacing(spacing);
    return box;
}

}  // namespace tavrix
