// Draws the TAVRIX wordmark from straight strokes and arcs only (no font, so the output depends on
// nothing installed) and writes it as a PNG with a transparent background.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <cstdio>

namespace {

// Lays out six letters in design units, where y grows downwards from the top stroke's centre line
// at 0 to the bottom one at kCap. Each letter function returns centre-line paths, and main adds up
// their widths to size the image, then strokes them from left to right in two colours. Slanted
// strokes run past the letter height on purpose, because a clip band trims them level.
constexpr double kCap = 100.0;    // letter height in design units
constexpr double kStroke = 15.0;  // stroke width
constexpr double kGap = 26.0;     // space between letters

// The width is the distance between outer centre lines, so ink reaches half a stroke further on
// each side. The accent path is drawn after the main one and covers it where they cross.
struct Glyph {
    double width;
    QPainterPath main;
    QPainterPath accent;
};

QPainterPath line(double x0, double y0, double x1, double y1) {
    QPainterPath p;
    p.moveTo(x0, y0);
    p.lineTo(x1, y1);
    return p;
}

Glyph letterT() {
    Glyph g{70, {}, {}};
    g.main.addPath(line(0, 0, 70, 0));
    g.main.addPath(line(35, 0, 35, kCap));
    return g;
}

Glyph letterA() {
    Glyph g{78, {}, {}};
    QPainterPath p;
    // Both feet and the apex overshoot by a stroke width, so the clip cuts through full-width ink
    // instead of showing slanted ends.
    p.moveTo(0, kCap + kStroke);
    p.lineTo(39, -kStroke);
    p.lineTo(78, kCap + kStroke);
    g.main.addPath(p);
    g.accent.addPath(line(16, 64, 62, 64));
    return g;
}

Glyph letterV() {
    Glyph g{78, {}, {}};
    QPainterPath p;
    p.moveTo(0, -kStroke);
    p.lineTo(39, kCap + kStroke);
    p.lineTo(78, -kStroke);
    g.main.addPath(p);
    return g;
}

Glyph letterR() {
    Glyph g{66, {}, {}};
    QPainterPath p;
    p.moveTo(0, kCap);
    p.lineTo(0, 0);
    p.lineTo(40, 0);
    // The circle is centred on (40, 26) with radius 26. The arc starts at (40, 0), where the line
    // above ended, and sweeps clockwise to (40, 52), so the bowl has no gap.
    p.arcTo(QRectF(14, 0, 52, 52), 90, -180);
    p.lineTo(0, 52);
    g.main.addPath(p);
    g.main.addPath(line(34, 52, 70, kCap + kStroke));
    return g;
}

Glyph letterI() {
    // A single vertical stroke has no distance between centre lines, so only the gap moves the
    // next letter on.
    Glyph g{0, {}, {}};
    g.main.addPath(line(0, 0, 0, kCap));
    return g;
}

Glyph letterX() {
    Glyph g{78, {}, {}};
    g.main.addPath(line(-6, -kStroke * 0.8, 84, kCap + kStroke * 0.8));
    g.accent.addPath(line(84, -kStroke * 0.8, -6, kCap + kStroke * 0.8));
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    // Must come before the application object, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const Glyph glyphs[] = {letterT(), letterA(), letterV(), letterR(), letterI(), letterX()};
    double width = 0;
    for (const Glyph& g : glyphs) width += g.width + kGap;
    // Takes off the gap after the last letter: 370 of letters plus six gaps of 26 is 526, leaving
    // 500.
    width -= kGap;

    const double scale = 2.0;
    const double margin = 24.0;
    // Adds half a stroke at each end and both margins: (500 + 15 + 48) * 2 = 1126 pixels. The
    // height comes to 326, and the underline fits inside the bottom margin.
    const int imageWidth = static_cast<int>((width + kStroke + 2 * margin) * scale);
    const int imageHeight = static_cast<int>((kCap + kStroke + 2 * margin) * scale);
    QImage image(imageWidth, imageHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.translate(margin + kStroke / 2, margin + kStroke / 2);
    const QColor text(0xF5, 0xF6, 0xF8);
    const QColor accent(0xFF, 0x6A, 0x2B);
    QPen pen(text, kStroke, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    pen.setMiterLimit(8.0);
    painter.setBrush(Qt::NoBrush);
    // Every stroke end and apex is cut flat at the top and bottom of the letter band.
    const QRectF band(-kStroke, -kStroke / 2, width + 3 * kStroke, kCap + kStroke);
    double x = 0;
    for (const Glyph& g : glyphs) {
        painter.save();
        // The clip is set before the translation, so the band stays fixed to the word instead of
        // moving with each letter. The save and restore pair undoes both for the next one.
        painter.setClipRect(band);
        painter.translate(x, 0);
        pen.setColor(text);
        painter.setPen(pen);
        painter.drawPath(g.main);
        pen.setColor(accent);
        // The painter keeps its own copy of the pen, so a colour change needs another setPen.
        painter.setPen(pen);
        painter.drawPath(g.accent);
        painter.restore();
        x += g.width + kGap;
    }
    // An accent underline, the width of the word.
    painter.fillRect(QRectF(0, kCap + kStroke / 2 + 8, width, 5), accent);
    painter.end();

    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
