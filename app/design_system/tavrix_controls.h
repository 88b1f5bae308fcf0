#pragma once

#include "design_system/tavrix_theme.h"
#include "core/values/tavrix_taper.h"

#include <QCheckBox>
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QDialog;
class QScrollArea;
class QVBoxLayout;
class QLabel;
class QSlider;

namespace tavrix {

// A small capitalised section heading.
QLabel* tavrixSectionHeader(QWidget* parent, const QString& title);

// Text in `accent` on a transparent button, or `accent` filled behind the theme's on-primary text.
QString tavrixAccentTextButtonStyle(const QColor& accent);
QString tavrixAccentFilledButtonStyle(const QColor& accent);

// A slider row: the label in a fixed-width column, the slider, and the value right-aligned with a
// fixed number of decimals. The linear taper slides from min to max in steps of the last decimal;
// log and ratio slide a 0..1 position through the taper. The shown value is clamped to the range.
class TavrixValueSlider : public QWidget {
    Q_OBJECT
public:
    TavrixValueSlider(const QString& label, double min, double max, int decimals, TavrixTaper taper,
                      const QColor& accent, QWidget* parent = nullptr);

    // Shows `value` without emitting.
    void setValue(double value);
    double shownValue() const { return shown_; }
    QString label() const;
    QString valueText() const;
    QSlider* slider() const { return slider_; }
    double valueAt(int sliderPosition) const;

signals:
    // The value of a slider movement by the player.
    void valueChanged(double value);

private:
    int positionOf(double value) const;
    void show(double value);

    double min_;
    double max_;
    int decimals_;
    TavrixTaper taper_;
    double shown_ = 0;
    QLabel* label_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* value_ = nullptr;
};

// A dense on/off row: a round switch and its label, the whole row clickable; the label is its
// accessible name.
class TavrixSwitchRow : public QCheckBox {
    Q_OBJECT
public:
    TavrixSwitchRow(const QString& label, const QColor& accent, QWidget* parent = nullptr);
    // Shows `on` without emitting.
    void setOn(bool on);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QColor accent_;
};

// A neutral outlined button of the pages' action rows.
QString tavrixOutlinedButtonStyle(const QColor& colour);

// A label and a drop-down list of names, which takes the rest of the row however long they are.
class TavrixChoiceRow : public QWidget {
    Q_OBJECT
public:
    TavrixChoiceRow(const QString& label, QWidget* parent = nullptr);
    QComboBox* combo() const { return combo_; }
    QString label() const;

private:
    QLabel* label_ = nullptr;
    QComboBox* combo_ = nullptr;
};

// A modal dialog asking for a name: a heading, an optional note, one focused field and the buttons
// "CANCELAR" and "SALVAR" (in the accent); submitting the field is SALVAR. `done` runs once when it
// closes, with the field's trimmed text for SALVAR and nothing for CANCELAR or Esc. The object
// names let tests find its parts.
struct TavrixNameDialog {
    QString title;
    QString note;         // none when empty
    QString text;         // the field's starting text, selected
    QString placeholder;
    QColor accent;
    int minimumWidth = 420;
    QString dialogName, fieldName, cancelName, confirmName;
};
QDialog* openTavrixNameDialog(QWidget* parent, const TavrixNameDialog& spec,
                              std::function<void(std::optional<QString>)> done);

// A page body that scrolls: one column, at most `maxWidth` wide, centred on the page background.
// Children of the column go under `content` and into `column`.
struct TavrixScrollPage {
    QScrollArea* scroll = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* column = nullptr;
};
TavrixScrollPage tavrixCentredScrollPage(QWidget* parent, const QString& objectName, int maxWidth, int spacing);

}  // namespace tavrix
