#pragma once

#include "design_system/tavrix_status_icons.h"
#include "features/tone_library/domain/tone_analysis.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace tavrix {

// The verdict's words and colour, as every tone screen shows them.
QString toneCompatibilityText(ToneCompatibility verdict);
QColor toneCompatibilityColor(ToneCompatibility verdict);
QString toneKindText(ToneFileKind kind);
QColor toneSeverityColor(ToneFindingSeverity severity);

// A rounded pill tinted with the verdict's colour; compact (list rows) is a size smaller than the
// detail's. [UI thread]
class ToneStatusPill : public QFrame {
public:
    ToneStatusPill(ToneCompatibility verdict, bool compact, QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* text_;
};

// A small dark badge naming the file's kind, with its icon in the accent colour. [UI thread]
class ToneKindBadge : public QFrame {
public:
    explicit ToneKindBadge(ToneFileKind kind, QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* text_;
};

// A section heading in small spaced capitals; the trailing control, when given, at its right end.
// [UI thread]
class ToneSectionTitle : public QWidget {
public:
    explicit ToneSectionTitle(const QString& title, QWidget* trailing = nullptr, QWidget* parent = nullptr);
    QString title() const;

private:
    QLabel* title_;
};

// What a key-value row shows: words, or a name (a file's, a player's) that may have no blank to
// wrap at and is then broken anywhere.
enum class ToneValueKind { text, name };

// A label in a column 150 wide and its value beside it as selectable text, named by the label and
// described by the value as written. [UI thread]
class ToneKeyValue : public QWidget {
public:
    ToneKeyValue(const QString& label, const QString& value, QWidget* parent = nullptr,
                 ToneValueKind kind = ToneValueKind::text);
    QString label() const;
    QLabel* valueLabel() const { return value_; }
    // The value as written.
    QString value() const { return value_->accessibleDescription(); }
    void setValue(const QString& value);

private:
    QLabel* key_;
    QLabel* value_;
    ToneValueKind kind_;
};

// One finding: an icon by severity, its message and, when it has guidance, what to do. [UI thread]
class ToneFindingTile : public QWidget {
public:
    explicit ToneFindingTile(const ToneFinding& finding, QWidget* parent = nullptr);
};

// A full-width strip tinted with the colour, its icon and its message. [UI thread]
class ToneBanner : public QFrame {
public:
    ToneBanner(TavrixStatusIcon icon, const QColor& color, const QString& message, QWidget* parent = nullptr);
    QString message() const;

private:
    QLabel* message_;
};

}  // namespace tavrix
