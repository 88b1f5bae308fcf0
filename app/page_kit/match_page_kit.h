#pragma once

#include "design_system/tavrix_status_icons.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tavrix {

// The pieces both match pages build their columns from. [UI thread]

// A match page's own look and the column that holds its header and its view.
QVBoxLayout* matchScreenColumn(QWidget* page);
// The page's header: the back arrow, which pops the page, and the title.
QToolButton* addMatchHeader(QWidget* page, QLayout* layout, const QString& title, const QString& objectName);

// A level meter: its label in a 150-wide column, a bar spanning -60..0 dBFS and the level text.
class MatchMeter : public QWidget {
public:
    MatchMeter(const QString& label, double linearLevel, QWidget* parent = nullptr);
    void setLevel(double linearLevel);
    static double dbfs(double linearLevel);
    static double fill(double dbfs);
    static QColor colour(double dbfs);
    static QString levelText(double dbfs);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double dbfs_;
};

// A row of selectable chips; `onPick` gets the index of the chip pressed.
QWidget* matchChipRow(QWidget* parent, const std::vector<QString>& labels, int selected, bool enabled,
                      const QColor& accent, std::function<void(int)> onPick);
// A wrapped grey hint.
QLabel* matchHint(QWidget* parent, const QString& text);
// A tinted note with an icon (errors, warnings, success).
QWidget* matchNote(QWidget* parent, TavrixStatusIcon icon, const QColor& colour, const QString& text);
// A filled button in `colour`; a round record mark before the text when `record`.
QPushButton* matchFilledButton(QWidget* parent, const QString& text, const QColor& colour, bool record = false);
QPushButton* matchOutlinedButton(QWidget* parent, const QString& text);
// A spinner-free busy line: a thin indeterminate bar and the text.
QWidget* matchBusy(QWidget* parent, const QStringList& lines);
// The recording progress bar in the record colour.
QWidget* matchProgress(QWidget* parent, double progress);
// A column of a match page, with its layout in `column`.
QWidget* matchColumnWidget(QVBoxLayout** column);
// A label in the 150-wide label column of the meters and key-value rows, and `value` beside it,
// `spacing` apart (the style's spacing when negative).
QWidget* matchRow(QWidget* parent, const QString& label, QWidget* value, int spacing = -1);
// The accent-coloured filled button with a check icon that takes a match's result.
QPushButton* matchTakeButton(QWidget* parent, const QString& text, qreal devicePixelRatio);
// A framed box of measured figures, with its layout in `column`.
QFrame* matchFiguresBox(QWidget* parent, const QString& objectName, int spacing, QVBoxLayout** column);

inline const QColor kMatchRecordRed(0xE5, 0x48, 0x4D);
inline const QColor kMatchAmber(0xF5, 0xA5, 0x24);
inline const QColor kMatchGreen(0x30, 0xA4, 0x6C);

}  // namespace tavrix
