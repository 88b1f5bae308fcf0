/*
 * Builds and paints the widgets for choosing a preset: a header row, a bar with previous and next
 * arrows, section labels and a grid of up to eight cards. Each widget receives its content and
 * callbacks in its constructor and has no setter for them, so new content means a new widget. A
 * click travels from an icon button or card through a lambda into the function given to the
 * enclosing widget. Those functions are called without a test for emptiness, so callers must pass
 * real ones. The grid only places its cards; each card fits its own text while painting.
 */
#include "features/studio_deck/presentation/studio_deck_components.h"

#include "design_system/tavrix_brand_mark.h"
#include "features/studio_deck/presentation/studio_deck_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tavrix {

using namespace studio_deck_paint;

namespace {

QColor optionColour(const StudioPresetOption& o) { return QColor::fromRgb(o.colour); }

// Carries the font along with the lines, since the caller has to measure and draw at the very size
// for which the lines were broken.
struct TileNameLines {
    QFont font;
    QStringList lines;
};

// A preset's name in a tile `width` wide: one line, or two broken at a blank (anywhere within a
// word wider than the tile), at 13 px or, while two lines do not hold it, a pixel smaller down to
// 9 px. A name longer still keeps two lines, the second cut; the tool tip has it whole.
TileNameLines tileNameLines(const QString& name, const QFont& base, double width) {
    // Has no end condition of its own: it leaves through the first size that fits or through the
    // cut at 9 px. A name that needs three lines at 13 and 12 px but two at 11 px comes back at 11
    // px.
    for (int px = 13;; --px) {
        TileNameLines out{sized(base, px, 700), {}};
        const QFontMetricsF metrics(out.font);
        QTextLayout layout(name, out.font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool fits = true;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // The blank at a break belongs to the line before it; trimming keeps it out of both
            // the drawn text and the width test below.
            out.lines << name.mid(line.textStart(), line.textLength()).trimmed();
            // One line that is too wide spoils the whole size, even when the name has only one or
            // two lines.
            fits = fits && metrics.horizontalAdvance(out.lines.back()) <= width;
        }
        layout.endLayout();
        if (out.lines.size() <= 2 && fits) return out;
        if (px == 9) {
            // Everything after the first line is joined again, so the cut falls at the end of what
            // fits on line two and not at an earlier break.
            const QString rest = QStringList(out.lines.mid(1)).join(QLatin1Char(' '));
            // value(0) gives an empty string when there is no line at all, where indexing would be
            // out of range.
            out.lines = QStringList{out.lines.value(0), metrics.elidedText(rest, Qt::ElideRight, width)};
            return out;
        }
    }
}

}  // namespace

StudioIconButton::StudioIconButton(StudioGlyph glyph, const QString& name, bool active, int size, bool round,
                                   QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), active_(active), size_(size), round_(round) {
    // The button paints only a glyph, so the name reaches the user through screen readers and the
    // tool tip alone.
    setAccessibleName(name);
    setToolTip(name);
    setFixedSize(size, size);
    // A disabled button emits no clicked signal, so an inactive one needs no handler; paintEvent
    // dims it to match.
    setEnabled(active);
    if (active) setCursor(Qt::PointingHandCursor);
}

// Draws one of two styles. A square button has a constant card background and an accent glyph
// while active. A round one stays bare until it is pressed or under the mouse, and its glyph is
// grey in every state.
void StudioIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!active_) p.setOpacity(0.38);
    // Half a pixel inwards puts the 1 px border on whole pixels and keeps it from being cut at the
    // widget's edge.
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
    // The glyph box is a share of the button and centred: a round button of 40 px gets a box of 28
    // px, starting 6 px from each edge.
    const double icon = size_ * (round_ ? 0.7 : 0.55);
    const QRectF box((width() - icon) / 2, (height() - icon) / 2, icon, icon);
    const QColor colour = round_ ? StudioColours::grey() : (active_ ? StudioColours::accent() : StudioColours::grey());
    drawStudioGlyph(p, glyph_, colour, box);
}

// Lays out the brand mark, the two text lines and three buttons in a row. The texts have the
// stretch, so they take all spare width and the buttons stay at the right edge. Only the folder
// button is active and connected.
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
    // An explicit minimum replaces the label's own, which would be the full text width; a long
    // preset name can then be squeezed instead of forcing the header wider.
    name->setMinimumWidth(60);
    name->setText(presetName);
    name->setAccessibleName(presetName);
    texts->addWidget(name);
    row->addLayout(texts, 1);
    row->addWidget(new StudioIconButton(StudioGlyph::heart, QStringLiteral("Favoritar"), false, 38, false, this));
    // Named as the Live page's button that opens the same song boards.
    folder_ = new StudioIconButton(StudioGlyph::folder, QStringLiteral("Presets das músicas"), true, 38, false, this);
    // The lambda holds its own copy of the function, and `this` as context ends the connection
    // when the header is destroyed.
    connect(folder_, &QAbstractButton::clicked, this, [songPresets] { songPresets(); });
    row->addWidget(folder_);
    row->addWidget(new StudioIconButton(StudioGlyph::disk, QStringLiteral("Salvar"), false, 38, false, this));
}

// Places the name and tag between two arrow buttons. The arrows only call `previous` and `next`;
// the bar doesn't change its own text, so the caller has to show the new preset.
PresetBar::PresetBar(const QString& name, const QString& tag, std::function<void()> previous,
                     std::function<void()> next, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    auto* left = new StudioIconButton(StudioGlyph::chevronLeft, QStringLiteral("Preset anterior"), true, 40, true, this);
    connect(left, &QAbstractButton::clicked, this, [previous] { previous(); });
    row->addWidget(left);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(name, this);
    title->setObjectName(QStringLiteral("presetBarName"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(sized(font(), 16, 700));
    // As in the header, lets a long name shrink below its text width so that both arrows keep
    // their place.
    title->setMinimumWidth(40);
    texts->addWidget(title);
    auto* tagLabel = new QLabel(tag.toUpper(), this);
    tagLabel->setObjectName(QStringLiteral("presetBarTag"));
    tagLabel->setAlignment(Qt::AlignCenter);
    tagLabel->setFont(sized(font(), 11, 700, 1.5));
    tagLabel->setStyleSheet(QStringLiteral("color: %1;").arg(StudioColours::teal().name()));
    texts->addWidget(tagLabel);
    // A layout gives no room to a hidden widget, and that is what moves the name to the middle.
    tagLabel->setVisible(!tag.isEmpty());  // a name alone sits in the middle
    row->addLayout(texts, 1);
    auto* right = new StudioIconButton(StudioGlyph::chevronRight, QStringLiteral("Próximo preset"), true, 40, true, this);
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

// A short accent bar followed by the text; the label has the stretch, so the text starts right
// after the bar at any width.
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

// The selected state is fixed here for the life of the card. An unselected card keeps `amount_` at
// 0, a selected one starts at 1, and only a new selection runs the fade between them.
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
        // Each step stores the progress and asks for a repaint; paintEvent mixes fill, border and
        // check mark from that one number.
        connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            amount_ = v.toDouble();
            update();
        });
        // The animation deletes itself at its end, and as a child of the card it also goes when
        // the card is destroyed in mid-fade.
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        // Replaces the 1.0 from the initialiser list, so the first paint shows the start of the
        // fade and not a flash of the finished look.
        amount_ = 0;
    }
}

// Paints background, icon, check mark, name and tag, in that order. The text is fitted anew on
// each paint, so a resized tile needs no stored layout.
void StudioPresetCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = optionColour(option_);
    const double a = selected_ ? amount_ : 0.0;
    const QRectF r = QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7);
    QColor fill = StudioColours::card();
    const QColor tint = alpha(colour, 0.14);
    // Mixes each channel by hand to get an opaque fill: at a = 1 it is 86 % card and 14 % preset
    // colour, at a = 0 the card alone. A card channel of 0.1 with a colour channel of 0.8 ends at
    // 0.086 + 0.112 = 0.198.
    fill = QColor::fromRgbF(fill.redF() * (1 - a * 0.14) + tint.redF() * a * 0.14,
                            fill.greenF() * (1 - a * 0.14) + tint.greenF() * a * 0.14,
                            fill.blueF() * (1 - a * 0.14) + tint.blueF() * a * 0.14);
    p.setBrush(fill);
    // A selected card never shows the white border; its coloured one grows from transparent
    // together with `a`.
    p.setPen(selected_ ? QPen(alpha(colour, 0.75 * a), 1.4) : QPen(alpha(Qt::white, 0.06), 1));
    p.drawRoundedRect(r, 16, 16);
    const double pad = 12;
    const QRectF square(pad, pad, 28, 28);
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(colour, 0.16));
    p.drawRoundedRect(square, 8, 8);
    drawStudioIcon(p, option_.icon, colour, square.adjusted(5, 5, -5, -5));
    if (selected_) drawStudioGlyph(p, StudioGlyph::check, alpha(colour, a), QRectF(width() - pad - 18, pad + 5, 18, 18));
    const QFont tagFont = sized(font(), 11, 600);
    const double textWidth = width() - 2 * pad;
    // Gives the font as well as the lines; the metrics for placing them must come from that font,
    // as it may be smaller than 13 px.
    const TileNameLines name = tileNameLines(option_.name, font(), textWidth);
    const QFontMetrics nm(name.font);
    const QFontMetrics tm(tagFont);
    // From the middle down, raised as far as the icon when two lines and the tag need the room.
    const double textHeight = name.lines.size() * nm.height() + 2 + tm.height();
    // The inner limit keeps the tag inside the bottom padding, the outer one keeps the name 6 px
    // below the icon and wins if they conflict. With a height of 100, two lines of 16 px and a tag
    // of 14 px, the text is 48 high: the middle is 50, the bottom limit 42 and the floor 46, so
    // the name starts at 46.
    const double nameTop = std::max(square.bottom() + 6, std::min(std::max(square.bottom() + 8, height() / 2.0),
                                                                  height() - pad + 2 - textHeight));
    p.setFont(name.font);
    p.setPen(Qt::white);
    double y = nameTop;
    for (const QString& line : name.lines) {
        p.drawText(QRectF(pad, y, textWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        // After the loop `y` is the bottom of the last line, so the tag follows directly under one
        // line or two.
        y += nm.height();
    }
    p.setFont(tagFont);
    p.setPen(colour);
    p.drawText(QRectF(pad, y + 2, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(option_.tag, Qt::ElideRight, static_cast<int>(textWidth)));
}

// Creates one card for each of the first eight options and ignores the rest. If `selected` matches
// none of these indexes, no card looks selected.
StudioPresetGrid::StudioPresetGrid(const std::vector<StudioPresetOption>& options, int selected, bool animate,
                                   std::function<void(int)> select, QWidget* parent)
    : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (size_t i = 0; i < options.size() && i < 8; ++i) {
        auto* card = new StudioPresetCard(options[i], static_cast<int>(i) == selected, animate, this);
        // A copy per card, so each click reports the position its card had in `options`.
        const int index = static_cast<int>(i);
        connect(card, &QAbstractButton::clicked, this, [select, index] { select(index); });
        cards_.push_back(card);
    }
}

// Three gaps of 10 px leave (width - 30) / 4 for a tile. At 520 a tile is 122.5 wide and about
// 116.7 high; two rows and their gap make 243.3, rounded up to 244 so the lower row isn't cut. Two
// rows are counted even when the cards fill only one.
int StudioPresetGrid::heightForWidth(int width) const {
    const double tile = (width - 30) / 4.0;
    return static_cast<int>(std::ceil(2 * tile / 1.05 + 10));
}

// Must use the same gaps and ratio as heightForWidth, or the rows would no longer match the height
// asked for.
void StudioPresetGrid::resizeEvent(QResizeEvent*) {
    const double tileW = (width() - 30) / 4.0;
    const double tileH = tileW / 1.05;
    for (size_t i = 0; i < cards_.size(); ++i) {
        const int col = static_cast<int>(i % 4);
        const int row = static_cast<int>(i / 4);
        // Each position is worked out in fractions and rounded only here, so rounding errors don't
        // add up from column to column.
        cards_[i]->setGeometry(QRectF(col * (tileW + 10), row * (tileH + 10), tileW, tileH).toRect());
    }
}

}  // namespace tavrix
