#pragma once

#include "features/guitar/domain/tavrix_guitar_settings.h"
// The Live page and its tests reach the chip, the drawing and the photo through the picker.
#include "page_kit/tavrix_guitar_chip.h"
#include "page_kit/tavrix_guitar_drawing.h"
#include "page_kit/tavrix_guitar_photo.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QDialog;

namespace tavrix {

class TavrixGuitarPicker;

// Opens the picker over the full width and 92 % of the height of `screen`'s window. It edits
// `settings` in place and calls `changed` after each change; `photo` is the player's own guitar
// photo, which it shows, picks and resets.
QDialog* showTavrixGuitarPicker(QWidget* screen, std::shared_ptr<TavrixMyGuitarPhoto> photo,
                                TavrixGuitarSettings& settings, std::function<void()> changed);

// The picker's content (gallery and detail pane), rebuilt after each change.
class TavrixGuitarPicker : public QWidget {
    Q_OBJECT
public:
    TavrixGuitarPicker(std::shared_ptr<TavrixMyGuitarPhoto> photo, TavrixGuitarSettings& settings,
                       std::function<void()> changed, QWidget* parent = nullptr);

    // Layout as it is for the current width (tests).
    bool galleryIsGrid() const { return grid_; }
    int positionsPerRow() const { return perRow_; }
    bool knobsSideBySide() const { return knobsSide_; }
    void selectModel(int id);
    void setPosition(int position);
    void setVolume(double value);
    void setTone(double value);
    void setPiezoFx(bool on);
    // Runs `pick` and shows its failure ("Não foi possível usar a imagem: …").
    void pickPhoto();
    void resetPhoto();
    QString lastMessage() const { return lastMessage_; }

signals:
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void set(const std::function<void()>& change);
    void rebuild();
    static int galleryWidthFor(int width);
    // What the layout depends on at that width: grid or strip, buttons per row, knobs, card height.
    QString layoutKey(int width) const;

    std::shared_ptr<TavrixMyGuitarPhoto> photo_;
    TavrixGuitarSettings& settings_;
    std::function<void()> changed_;
    bool grid_ = false;
    int perRow_ = 2;
    bool knobsSide_ = false;
    QString builtKey_;
    QWidget* galleryHost_ = nullptr;
    QString lastMessage_;
    QWidget* body_ = nullptr;
};

}  // namespace tavrix
