#pragma once

#include "features/guitar/domain/tavrix_guitar_settings.h"

#include <QAbstractButton>
#include <QSize>
#include <QString>

#include <memory>

namespace tavrix {

class TavrixGuitarArt;
class TavrixMyGuitarPhoto;

// The Live page's guitar button: the guitar's art, its short name and a second line.
class TavrixGuitarChip : public QAbstractButton {
    Q_OBJECT
public:
    // `photo`: the player's own guitar photo, which the art shows for the "own guitar" model.
    explicit TavrixGuitarChip(std::shared_ptr<TavrixMyGuitarPhoto> photo, QWidget* parent = nullptr);
    void present(const TavrixGuitarSettings& settings);
    QString firstLine() const { return first_; }
    QString secondLine() const { return second_; }
    bool highlighted() const { return highlighted_; }
    TavrixGuitarArt* art() const { return art_; }
    QSize sizeHint() const override { return {120, 72}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TavrixGuitarArt* art_ = nullptr;
    QString first_;
    QString second_;
    bool highlighted_ = false;
};

}  // namespace tavrix
