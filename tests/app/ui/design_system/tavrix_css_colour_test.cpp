// Colours with an alpha in style sheets: written one way, the alpha as a fraction, which a style
// sheet cuts down to whole 255ths; the colours the pages show stay as they always were.
#include "design_system/tavrix_theme.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>

namespace tavrix {
namespace {

QColor cssColourShown(const QString& css) {
    QLabel label;
    label.setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(css));
    label.ensurePolished();
    return label.palette().color(QPalette::WindowText);
}

struct CssColourRow {
    QColor colour;
    double alpha;
    int shownAlpha;
};

TEST(TavrixCssColour, AStyleSheetShowsTheAlphaCutToWhole255ths) {
    const QColor primary = TavrixTheme::dark().palette().primary;
    const CssColourRow rows[] = {
        {primary, 0.16, 40},     // the chosen language chip
        {primary, 0.161, 41},    // the checked entry of the navigation bar
        {QColor(0xF5, 0xA6, 0x23), 0.07, 17}, {Qt::white, 0.5, 127}, {Qt::white, 0.45, 114},
        {Qt::white, 1.0, 255},   {Qt::black, 0.0, 0},   {Qt::red, 0.004, 1},  // a whole "1" would read as opaque
    };
    for (const CssColourRow& row : rows) {
        QColor expected = row.colour;
        expected.setAlpha(row.shownAlpha);
        const QString css = tavrixCssRgba(row.colour, row.alpha);
        EXPECT_EQ(cssColourShown(css), expected) << css.toStdString();
    }
}

TEST(TavrixCssColour, TheThemeWritesEveryAlphaAsAFractionAndKeepsItsTint) {
    const QString sheet = TavrixTheme::dark().styleSheet();
    const QRegularExpression rgba(QStringLiteral(R"(rgba\(\s*\d+\s*,\s*\d+\s*,\s*\d+\s*,\s*([^)\s]+)\s*\))"));
    int seen = 0;
    for (auto it = rgba.globalMatch(sheet); it.hasNext(); ++seen) {
        const auto match = it.next();
        EXPECT_TRUE(match.captured(1).contains(QLatin1Char('.'))) << match.captured(0).toStdString();
    }
    EXPECT_GT(seen, 0);
    const QRegularExpression checked(QStringLiteral(R"(navEntry="true"\]:checked \{ background: (rgba\([^)]*\)))"));
    const auto tint = checked.match(sheet);
    ASSERT_TRUE(tint.hasMatch()) << sheet.toStdString();
    QColor expected = TavrixTheme::dark().palette().primary;
    expected.setAlpha(41);
    EXPECT_EQ(cssColourShown(tint.captured(1)), expected);
}

}  // namespace
}  // namespace tavrix
