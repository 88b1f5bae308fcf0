/*
 * Builds the small widgets that present the analysis of a tone file: verdict, kind, headings,
 * key-value rows, findings and banners. Switches turn the enums into icons, words and colours, and
 * the constructors combine these with the dark palette into style sheets. Texts handed in by
 * callers or findings go through plainLabel(), while words chosen here sit in an ordinary QLabel.
 * Apart from ToneKeyValue, whose setValue() can run again, the widgets take their content once, in
 * the constructor.
 */
#include "page_kit/tone_display_kit.h"

#include "design_system/tavrix_long_text.h"
#include "design_system/tavrix_theme.h"
#include "page_kit/tone_page_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tavrix {

namespace {

// Names, messages and guidance come from files: a label would otherwise read "<img …>" as markup.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    // ToneLabel remembers the heights it measured for recent widths, which spares repeated text
    // layout when a wrapped label is asked for its height again.
    auto* label = new ToneLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// `parent` must not be null: its device pixel ratio decides the resolution of the pixmap. `size`
// is in logical pixels, so the label keeps the same place in a layout on a high-density screen.
QLabel* iconLabel(TavrixStatusIcon icon, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(tavrixStatusIconPixmap(icon, color, size, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    return label;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a verdict is added. The return after it covers a value outside the enum, which is shown
// like notVerified rather than as a pass or a failure.
TavrixStatusIcon verdictIcon(ToneCompatibility verdict) {
    switch (verdict) {
    case ToneCompatibility::compatible: return TavrixStatusIcon::checkCircle;
    case ToneCompatibility::compatibleWithLimits: return TavrixStatusIcon::errorCircle;
    case ToneCompatibility::notVerified: return TavrixStatusIcon::help;
    case ToneCompatibility::incompatible: return TavrixStatusIcon::block;
    }
    return TavrixStatusIcon::help;
}

// A value outside the enum falls back to the mildest icon, the one for info. The colour is chosen
// separately in toneSeverityColor(), so a new severity needs an entry in both.
TavrixStatusIcon severityIcon(ToneFindingSeverity severity) {
    switch (severity) {
    case ToneFindingSeverity::info: return TavrixStatusIcon::infoOutline;
    case ToneFindingSeverity::limitation: return TavrixStatusIcon::warning;
    case ToneFindingSeverity::unverifiable: return TavrixStatusIcon::help;
    case ToneFindingSeverity::blocking: return TavrixStatusIcon::block;
    }
    return TavrixStatusIcon::infoOutline;
}

TavrixStatusIcon kindIcon(ToneFileKind kind) {
    switch (kind) {
    case ToneFileKind::nam: return TavrixStatusIcon::chip;
    case ToneFileKind::impulseResponse: return TavrixStatusIcon::speaker;
    case ToneFileKind::unknown: return TavrixStatusIcon::file;
    }
    return TavrixStatusIcon::file;
}

}  // namespace

// An out-of-range verdict gives an empty string, which leaves a pill with its icon and no words.
// The same words become the pill's accessible name, so a change here also changes what a screen
// reader says.
QString toneCompatibilityText(ToneCompatibility verdict) {
    switch (verdict) {
    case ToneCompatibility::compatible: return QStringLiteral("Compatível");
    case ToneCompatibility::compatibleWithLimits: return QStringLiteral("Compatível com limitações");
    case ToneCompatibility::notVerified: return QStringLiteral("Não foi possível verificar");
    case ToneCompatibility::incompatible: return QStringLiteral("Incompatível");
    }
    return {};
}

// Green, amber and red repeat the values of toneGreen(), toneAmber() and toneRed() in the page
// parts; a change to one set has to be made in the other to keep the screens alike. Out of range,
// the result is an invalid QColor.
QColor toneCompatibilityColor(ToneCompatibility verdict) {
    switch (verdict) {
    case ToneCompatibility::compatible: return QColor(0x3D, 0xDC, 0x84);
    case ToneCompatibility::compatibleWithLimits: return QColor(0xFF, 0xC5, 0x3D);
    case ToneCompatibility::notVerified: return QColor(0x8C, 0x9B, 0xB3);
    case ToneCompatibility::incompatible: return QColor(0xFF, 0x4D, 0x4D);
    }
    return {};
}

QString toneKindText(ToneFileKind kind) {
    switch (kind) {
    case ToneFileKind::nam: return QStringLiteral("AMP · NAM");
    case ToneFileKind::impulseResponse: return QStringLiteral("GABINETE · IR");
    case ToneFileKind::unknown: return QStringLiteral("ARQUIVO");
    }
    return {};
}

// Three severities share their colour with a verdict: limitation with compatibleWithLimits,
// unverifiable with notVerified and blocking with incompatible. A finding thus matches the pill of
// the verdict it resembles; info has a grey of its own.
QColor toneSeverityColor(ToneFindingSeverity severity) {
    switch (severity) {
    case ToneFindingSeverity::info: return QColor(0x9A, 0xA3, 0xB2);
    case ToneFindingSeverity::limitation: return QColor(0xFF, 0xC5, 0x3D);
    case ToneFindingSeverity::unverifiable: return QColor(0x8C, 0x9B, 0xB3);
    case ToneFindingSeverity::blocking: return QColor(0xFF, 0x4D, 0x4D);
    }
    return {};
}

// `compact` changes only measures: margins, spacing, icon, font and corner radius. Words and
// colours come from the verdict alone, so a list row and a detail page agree on the same file.
ToneStatusPill::ToneStatusPill(ToneCompatibility verdict, bool compact, QWidget* parent) : QFrame(parent) {
    const QColor color = toneCompatibilityColor(verdict);
    setObjectName(QStringLiteral("toneStatusPill"));
    // The selector names both the class and the object, which keeps the border and tint off the
    // child labels. The tint is the verdict's colour at 13% opacity and the border the same colour
    // at 45%.
    setStyleSheet(QStringLiteral("QFrame#toneStatusPill { background: %1; border: 1px solid %2; border-radius: %3px; }")
                      .arg(tavrixCssRgba(color, 0.13), tavrixCssRgba(color, 0.45))
                      .arg(compact ? 8 : 11));  // under half the height, or the style ignores it
    // Maximum stops a layout from stretching the pill past its size hint, so it hugs its words.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(compact ? 7 : 10, compact ? 2 : 4, compact ? 8 : 12, compact ? 2 : 4);
    row->setSpacing(compact ? 4 : 6);
    row->addWidget(iconLabel(verdictIcon(verdict), color, compact ? 12 : 14, this));
    text_ = new QLabel(toneCompatibilityText(verdict), this);
    text_->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 600; background: transparent;"
                                        " border: none;")
                             .arg(color.name())
                             .arg(compact ? 11 : 12));
    row->addWidget(text_);
    // The frame itself carries the words, so the pill can be announced as one item.
    setAccessibleName(text_->text());
}

QString ToneStatusPill::text() const { return text_->text(); }

// Unlike the pill, the badge has one colour scheme for each kind; only the icon and the words tell
// kinds apart.
ToneKindBadge::ToneKindBadge(ToneFileKind kind, QWidget* parent) : QFrame(parent) {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    setObjectName(QStringLiteral("toneKindBadge"));
    setStyleSheet(QStringLiteral("QFrame#toneKindBadge { background: %1; border: 1px solid %2; border-radius: 6px; }")
                      .arg(palette.background.name(), tavrixCssRgba(palette.secondaryText, 0.25)));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 10, 3);
    row->setSpacing(6);
    row->addWidget(iconLabel(kindIcon(kind), palette.primary, 14, this));
    text_ = new QLabel(toneKindText(kind), this);
    text_->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 700; letter-spacing: 1px;"
                                        " background: transparent; border: none;")
                             .arg(palette.mainText.name()));
    row->addWidget(text_);
    setAccessibleName(text_->text());
}

QString ToneKindBadge::text() const { return text_->text(); }

// The title is shown in the casing it is given; only its size, weight and letter spacing are set
// here. A `trailing` widget becomes a child of this one and is deleted with it, so the caller must
// not delete it through an owner of its own.
ToneSectionTitle::ToneSectionTitle(const QString& title, QWidget* trailing, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 14, 0, 4);
    row->setSpacing(8);
    title_ = plainLabel(title, this);
    title_->setObjectName(QStringLiteral("toneSectionTitle"));
    title_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 700; letter-spacing: 1.5px;")
                              .arg(TavrixTheme::dark().palette().secondaryText.name()));
    title_->setWordWrap(true);
    title_->setAccessibleName(title);
    // The stretch of 1 gives the title the spare width, which pushes the trailing control to the
    // right end.
    row->addWidget(title_, 1);
    if (trailing != nullptr) {
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
}

QString ToneSectionTitle::title() const { return title_->text(); }

ToneKeyValue::ToneKeyValue(const QString& label, const QString& value, QWidget* parent, ToneValueKind kind)
    : QWidget(parent), kind_(kind) {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(0);
    key_ = plainLabel(label, this);
    key_->setFixedWidth(150);
    key_->setWordWrap(true);
    // Top alignment keeps the key level with the first line of a value that wraps over several.
    key_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    key_->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(palette.secondaryText.name()));
    row->addWidget(key_, 0, Qt::AlignTop);
    // The label starts empty and setValue() fills it below, so the first value takes the same path
    // as later ones. That call needs kind_ and value_ to be set already.
    value_ = plainLabel(QString(), this);
    value_->setWordWrap(true);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value_->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(palette.mainText.name()));
    value_->setAccessibleName(label);
    // Done for names only, the one kind whose shown text setValue() alters with break points.
    if (kind_ == ToneValueKind::name) tavrixCopyUnbroken(value_);
    setValue(value);
    row->addWidget(value_, 1, Qt::AlignTop);
}

QString ToneKeyValue::label() const { return key_->text(); }

// The label may hold a text altered for wrapping, so the value as written is kept in the
// accessible description, which is where value() reads it back. Setting the label's text directly
// would leave the two out of step.
void ToneKeyValue::setValue(const QString& value) {
    const QString shown = kind_ == ToneValueKind::name ? tavrixBreakAnywhere(value) : value;
    // An empty first text value also returns here; the description is still empty then, so value()
    // is right all the same.
    if (value_->text() == shown) return;
    value_->setText(shown);
    value_->setAccessibleDescription(value);
}

// The strings are copied into labels, so `finding` need not outlive the constructor. A limitation,
// for example, gets the amber warning icon.
ToneFindingTile::ToneFindingTile(const ToneFinding& finding, QWidget* parent) : QWidget(parent) {
    const TavrixPalette& palette = TavrixTheme::dark().palette();
    const QColor color = toneSeverityColor(finding.severity);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
    row->addWidget(iconLabel(severityIcon(finding.severity), color, 18, this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* message = plainLabel(QString::fromStdString(finding.message), this);
    message->setObjectName(QStringLiteral("toneFindingMessage"));
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(palette.mainText.name()));
    texts->addWidget(message);
    // Absent and empty guidance are treated alike: no second label is made, so the prefix never
    // stands alone.
    if (finding.guidance && !finding.guidance->empty()) {
        auto* guidance =
            plainLabel(QStringLiteral("O que fazer: ") + QString::fromStdString(*finding.guidance), this);
        guidance->setObjectName(QStringLiteral("toneFindingGuidance"));
        guidance->setWordWrap(true);
        guidance->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(palette.secondaryText.name()));
        texts->addWidget(guidance);
    }
    row->addLayout(texts, 1);
    // Only the message names the tile; guidance stays readable through its own label.
    setAccessibleName(message->text());
}

// The caller picks icon and colour independently of any verdict or severity. The colour tints the
// fill at 10% and the border at 35%, while the message keeps the main text colour and so stays
// readable whichever tint is chosen.
ToneBanner::ToneBanner(TavrixStatusIcon icon, const QColor& color, const QString& message, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("toneBanner"));
    setStyleSheet(QStringLiteral("QFrame#toneBanner { background: %1; border: 1px solid %2; border-radius: 10px; }")
                      .arg(tavrixCssRgba(color, 0.10), tavrixCssRgba(color, 0.35)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(iconLabel(icon, color, 20, this), 0, Qt::AlignTop);
    message_ = plainLabel(message, this);
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; background: transparent; border: none;")
                                .arg(TavrixTheme::dark().palette().mainText.name()));
    row->addWidget(message_, 1);
    setAccessibleName(message);
}

QString ToneBanner::message() const { return message_->text(); }

}  // namespace tavrix
