#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace tavrix {

struct TavrixPalette {
    QColor pageBackground;
    QColor primary;  // accent: what is selected, active or the main action
    QColor onPrimary;
    QColor secondary;
    QColor onSecondary;
    QColor error;
    QColor onError;
    QColor surface;  // cards and bars
    QColor onSurface;
    QColor background;
    QColor onBackground;
    QColor mainText;
    QColor secondaryText;
};

// Named text styles; pages use these, never sizes or colours of their own.
enum class TavrixTextRole { displayLarge, headlineMedium, bodyLarge, bodyMedium, labelLarge };

struct TavrixTextStyle {
    int pixelSize = 14;
    int weight = 400;
    QColor color;
};

class TavrixTheme {
public:
    static const TavrixTheme& dark();

    const TavrixPalette& palette() const { return palette_; }
    TavrixTextStyle textStyle(TavrixTextRole role) const;
    QFont font(TavrixTextRole role, const QFont& base = QFont()) const;

    // Colours for the toolkit's own widgets and the style sheet of the app's components
    // (navigation bar, raised buttons, cards, text roles).
    QPalette toolkitPalette() const;
    QString styleSheet() const;
    void apply(QApplication& app) const;

    // Marks a widget with a text role; the style sheet gives it the role's font and colour.
    static void setTextRole(QWidget* widget, TavrixTextRole role);
    static QString roleName(TavrixTextRole role);

private:
    TavrixPalette palette_;
};

// A colour as style sheets write it: "#rrggbb" (its alpha left out), "#aarrggbb", or
// "rgba(r, g, b, alpha)" with the alpha given as a fraction, the one way the app writes an alpha.
// A style sheet cuts the fraction down to whole 255ths (0.16 shows as 40 of 255); a whole number
// there would count in 255ths, but 1 would read as opaque.
QString tavrixCssRgb(const QColor& colour);
QString tavrixCssArgb(const QColor& colour);
QString tavrixCssRgba(const QColor& colour, double alpha);

}  // namespace tavrix
