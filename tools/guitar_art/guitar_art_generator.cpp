// Writes the guitar pictures: one PNG per look, 240 pixels high, named after the look's picture.
#include "page_kit/tavrix_guitar_drawing.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrix_guitar_art <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Creates missing parent folders too, and succeeds if the folder already exists.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    constexpr int kHeight = 240;
    for (const auto& look : tavrix::tavrixGuitarLooks()) {
        // Height is fixed and width follows the look: an aspect of 2.5 would give 600 pixels.
        const int width = static_cast<int>(std::lround(kHeight * look.aspect));
        QImage image(width, kHeight, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, so it must be cleared before painting.
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is saved.
            QPainter painter(&image);
            tavrix::drawTavrixGuitarPicture(painter, look.id, QRectF(0, 0, width, kHeight));
        }
        // Only the file name is kept, so any folders in the look's picture path are dropped.
        const QString path = QDir(folder).filePath(QFileInfo(look.picture).fileName());
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s %dx%d\n", qPrintable(path), width, kHeight);
    }
    return 0;
}
