/*
 * Keeps the colours and text styles of the dark theme and hands them to Qt as a palette and a
 * style sheet. textStyle() is the one table of sizes, weights and text colours; both font() and
 * the style sheet read it, so they agree. A widget joins in through setTextRole(), whose property
 * value matches a selector in the sheet because roleName() spells both. apply() installs
 * everything for the whole application.
 */
#include "design_system/tavrix_theme.h"

#include "design_system/tavrix_control_styles.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <array>

namespace tavrix {

namespace {

TavrixPalette darkPalette() {
    TavrixPalette p;
    p.pageBackground = QColor(0x0B, 0x0D, 0x12);
    p.primary = QColor(0xFF, 0x6A, 0x2B);
    p.onPrimary = QColor(0, 0, 0);
    p.secondary = QColor(0x2E, 0xD6, 0xC9);
    p.onSecondary = QColor(0, 0, 0);
    p.error = QColor(0xFF, 0x4D, 0x4D);
    p.onError = QColor(0, 0, 0);
    p.surface = QColor(0x1F, 0x24, 0x2F);
    p.onSurface = QColor(255, 255, 255);
    p.background = QColor(0x12, 0x12, 0x12);
    p.onBackground = QColor(255, 255, 255);
    p.mainText = QColor(0xF5, 0xF6, 0xF8);
    p.secondaryText = QColor(0x9A, 0xA3, 0xB2);
    return p;
}

// The style sheet gets rules for the roles in this list alone, so a new role has to be added here
// as well as to textStyle() and roleName().
constexpr std::array<TavrixTextRole, 5> kRoles = {TavrixTextRole::displayLarge, TavrixTextRole::headlineMedium,
                                                  TavrixTextRole::bodyLarge, TavrixTextRole::bodyMedium,
                                                  TavrixTextRole::labelLarge};

}  // namespace

// Drops the colour's alpha.
QString tavrixCssRgb(const QColor& colour) { return colour.name(QColor::HexRgb); }

// Qt puts alpha first, #AARRGGBB, unlike the web's order: opaque red is #ffff0000.
QString tavrixCssArgb(const QColor& colour) { return colour.name(QColor::HexArgb); }

QString tavrixCssRgba(const QColor& colour, double alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

const TavrixTheme& TavrixTheme::dark() {
    // Built at the first call and shared from then on. The lambda stands inside a member function,
    // so it may fill the private palette_.
    static const TavrixTheme theme = [] {
        TavrixTheme t;
        t.palette_ = darkPalette();
        return t;
    }();
    return theme;
}

TavrixTextStyle TavrixTheme::textStyle(TavrixTextRole role) const {
    switch (role) {
    case TavrixTextRole::displayLarge: return {32, 700, palette_.mainText};
    case TavrixTextRole::headlineMedium: return {28, 600, palette_.mainText};
    case TavrixTextRole::bodyLarge: return {18, 400, palette_.mainText};
    case TavrixTextRole::bodyMedium: return {14, 400, palette_.secondaryText};
    case TavrixTextRole::labelLarge: return {16, 600, palette_.mainText};
    }
    // Reached only by a value outside the enum; roleName() likewise falls back, but to bodyLarge.
    return {14, 400, palette_.mainText};
}

QFont TavrixTheme::font(TavrixTextRole role, const QFont& base) const {
    const TavrixTextStyle style = textStyle(role);
    QFont f(base);
    f.setPixelSize(style.pixelSize);
    // Qt's weights run on the same scale as CSS, 400 for normal and 700 for bold, so one number
    // serves the font and the style sheet.
    f.setWeight(static_cast<QFont::Weight>(style.weight));
    return f;
}

QString TavrixTheme::roleName(TavrixTextRole role) {
    switch (role) {
    case TavrixTextRole::displayLarge: return QStringLiteral("displayLarge");
    case TavrixTextRole::headlineMedium: return QStringLiteral("headlineMedium");
    case TavrixTextRole::bodyLarge: return QStringLiteral("bodyLarge");
    case TavrixTextRole::bodyMedium: return QStringLiteral("bodyMedium");
    case TavrixTextRole::labelLarge: return QStringLiteral("labelLarge");
    }
    return QStringLiteral("bodyLarge");
}

void TavrixTheme::setTextRole(QWidget* widget, TavrixTextRole role) {
    // Set before the polish below, as the style sheet's selectors look at this property.
    widget->setProperty("textRole", roleName(role));
    // Keeps the widget's own family and changes size and weight. The role's colour isn't set here;
    // it comes from the style sheet's rule.
    widget->setFont(dark().font(role, widget->font()));
    // A changed property doesn't make Qt match a widget's style rules again; taking the style off
    // and putting it back does.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QPalette TavrixTheme::toolkitPalette() const {
    QPalette p;
    // Given without a colour group, each colour holds for active, inactive and disabled widgets
    // alike.
    p.setColor(QPalette::Window, palette_.pageBackground);
    p.setColor(QPalette::WindowText, palette_.mainText);
    p.setColor(QPalette::Base, palette_.background);
    p.setColor(QPalette::AlternateBase, palette_.surface);
    p.setColor(QPalette::Text, palette_.mainText);
    p.setColor(QPalette::Button, palette_.surface);
    p.setColor(QPalette::ButtonText, palette_.onSurface);
    p.setColor(QPalette::Highlight, palette_.primary);
    p.setColor(QPalette::HighlightedText, palette_.onPrimary);
    p.setColor(QPalette::ToolTipBase, palette_.surface);
    p.setColor(QPalette::ToolTipText, palette_.onSurface);
    p.setColor(QPalette::PlaceholderText, palette_.secondaryText);
    p.setColor(QPalette::Link, palette_.secondary);
    return p;
}

QString TavrixTheme::styleSheet() const {
    QString css;
    // Rules with # match a widget's object name, so a page without that name doesn't get this
    // background.
    css += QStringLiteral("QWidget#tavrixPage { background: %1; }\n").arg(tavrixCssRgb(palette_.pageBackground));
    css += QStringLiteral("QLabel { color: %1; }\n").arg(tavrixCssRgb(palette_.mainText));
    for (TavrixTextRole role : kRoles) {
        const TavrixTextStyle s = textStyle(role);
        // An attribute selector outranks the plain QLabel rule above, so a label with a role gets
        // the role's colour: bodyMedium becomes 14px, weight 400, in the secondary text colour.
        css += QStringLiteral("*[textRole=\"%1\"] { font-size: %2px; font-weight: %3; color: %4; }\n")
                   .arg(roleName(role))
                   .arg(s.pixelSize)
                   .arg(s.weight)
                   .arg(tavrixCssRgb(s.color));
    }
    css += QStringLiteral("QFrame#tavrixCard { background: %1; border-radius: 12px; }\n")
               .arg(tavrixCssRgb(palette_.surface));
    // Matches a dynamic property, not a class of its own: a button opts in by setting raised to
    // true. Equal minimum and maximum heights fix it at 48 px.
    css += QStringLiteral(
               "QPushButton[raised=\"true\"] { background: %1; color: white; min-height: 48px; max-height: 48px;"
               " border: none; border-radius: 12px; font-weight: 600; }\n")
               .arg(tavrixCssRgb(palette_.primary));
    css += QStringLiteral("QWidget#tavrixNavigationBar { background: %1; }\n").arg(tavrixCssRgb(palette_.surface));
    css += QStringLiteral(
               "QToolButton[navEntry=\"true\"] { color: %1; background: transparent; border: none;"
               " border-radius: 16px; padding: 6px 18px; font-size: 12px; font-weight: 500; }\n")
               .arg(tavrixCssRgb(palette_.onSurface));
    css += QStringLiteral("QToolButton[navEntry=\"true\"]:checked { background: %1; font-weight: 700; }\n")
               .arg(tavrixCssRgba(palette_.primary, 0.161));  // 41 of 255
    css += QStringLiteral("QToolButton#tavrixBackArrow { color: %1; background: transparent; border: none; }\n")
               .arg(tavrixCssRgb(palette_.mainText));
    // Every scroll bar, slider and text field of the app looks the same, whatever page it is on.
    css += tavrixScrollBarStyle();
    css += tavrixTextFieldStyle();
    css += tavrixSliderStyle(palette_.primary);
    return css;
}

void TavrixTheme::apply(QApplication& app) const {
    // The factory returns null for a style it doesn't have, and the application then keeps its
    // current one. The application takes ownership of the style it is given.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(new TavrixControlStyle(fusion));
    // Comes after the style, since setting a style can bring in that style's standard palette.
    app.setPalette(toolkitPalette());
    app.setStyleSheet(styleSheet());
}

}  // namespace tavrix
