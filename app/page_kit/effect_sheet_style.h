#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>

#include <QMargins>

class QCheckBox;
class QDialog;
class QLabel;
class QSlider;
class QToolButton;
class QVBoxLayout;

// The look the phaser and Dero 80 sheets share with the wah sheet: amber marks what is on or
// chosen, as the Live page's switches are lit.
namespace tavrix::effect_sheet_detail {

inline const QColor kAmber(0xE8, 0xB0, 0x4A);
inline const QColor kGrey(0x9A, 0xA3, 0xB2);
inline const QColor kTile(0x16, 0x1B, 0x24);
inline const QColor kTileBorder(0x2A, 0x31, 0x40);
inline const QColor kText(0xF5, 0xF6, 0xF8);

void styleAction(QPushButton* button);
void styleChip(QPushButton* button);
void styleSlider(QSlider* slider);
void styleToggle(QToolButton* button);
// The state word beside a sheet's switch: amber when on.
QString stateStyle(bool on);

// A choice tile: the first line of its text as a title, the rest as a wrapped description. The
// chosen tile has an amber border and title and, with `markChosen`, a check; keyboard focus is a
// dashed grey outline, never the chosen look.
class EffectTile : public QPushButton {
    Q_OBJECT
public:
    EffectTile(const QString& text, bool markChosen, QWidget* parent);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;
    QFont descriptionFont() const;
    bool markChosen_;
};

// The widest a sheet's column grows, so its rows stay readable on a wide window.
inline constexpr int kSheetColumnWidth = 980;

// A sheet's body: one centred column inside `panel`, with `margins` around it; `column` is set
// to the column widget, and its layout is returned.
QVBoxLayout* addSheetColumn(QWidget* panel, const QMargins& margins, int spacing, QWidget** column);

// A sheet's header row in `layout`: the title, then the state word and the on/off switch on the
// right (the design system's switch; it takes no focus: it is pressed, not tabbed to). Returns the
// state word and the switch through the pointers.
void addSheetHeader(QWidget* column, QVBoxLayout* layout, const QString& title, const QString& stateName,
                    const QString& switchName, QLabel** state, QCheckBox** onSwitch);

// Lays a sheet across the bottom of its parent's window, as tall as `content` needs at that width
// and at most `maxShare` of the window's height, so the page header stays in sight.
void placeBottomSheet(QDialog* sheet, QWidget* content, double maxShare);

}  // namespace tavrix::effect_sheet_detail
