#pragma once

#include <QPixmap>
#include <QWidget>

namespace tavrix {

// The logo: the brand image drawn at the given height, scaled to fit its box without cropping.
class TavrixBrandMark : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kAssetPath = ":/assets/branding/tavrix_logo_full.png";

    explicit TavrixBrandMark(double height, QWidget* parent = nullptr);

    double markHeight() const { return height_; }
    const QPixmap& image() const { return image_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double height_;
    QPixmap image_;
    QPixmap scaled_;  // the image at the size last drawn, so a repaint does not scale it again
};

}  // namespace tavrix
