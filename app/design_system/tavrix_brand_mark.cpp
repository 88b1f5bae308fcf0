/*
 * Shows the brand image bundled in the application's resources, in a widget of fixed height. The
 * constructor loads the pixmap and pins the height, sizeHint derives a width from the image's
 * proportions, and paintEvent centres the image in whatever box the layout gave. A scaled copy is
 * kept between repaints and replaced when the box or the screen's pixel ratio changes.
 */
#include "design_system/tavrix_brand_mark.h"

#include <QPainter>

#include <cmath>

// The image is compiled into the static UI library, whose resource initialiser the linker would
// drop; it is registered explicitly before first use.
static void initTavrixAppResources() { Q_INIT_RESOURCE(tavrix_app); }

namespace tavrix {

namespace {
QPixmap loadBrandImage() {
    static const bool registered = (initTavrixAppResources(), true);
    (void)registered;
    return QPixmap(QString::fromLatin1(TavrixBrandMark::kAssetPath));
}
}  // namespace

TavrixBrandMark::TavrixBrandMark(double height, QWidget* parent)
    : QWidget(parent), height_(height), image_(loadBrandImage()) {
    setFixedHeight(static_cast<int>(std::lround(height)));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize TavrixBrandMark::sizeHint() const {
    // Without an image the width falls back to four times the height, which also avoids dividing
    // by zero below.
    if (image_.isNull() || image_.height() == 0) return {static_cast<int>(height_ * 4), static_cast<int>(height_)};
    const double width = height_ * image_.width() / image_.height();
    return {static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height_))};
}

void TavrixBrandMark::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    const QSize scaled = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                       scaled.height());
    const qreal ratio = devicePixelRatioF();
    // The copy is measured in device pixels: 160 x 40 at ratio 2 needs 320 x 80.
    if (scaled_.isNull() || scaled_.size() != scaled * ratio) {
        scaled_ = image_.scaled(scaled * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled_.setDevicePixelRatio(ratio);
    }
    painter.drawPixmap(target.topLeft(), scaled_);
}

}  // namespace tavrix
