#pragma once

#include <QDate>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace tavrix {

// The song pages' header: a back arrow that pops the page, and the title centred.
QLabel* addSongPageHeader(QWidget* page, QVBoxLayout* layout, const QString& title);

// A flat symbol button; its tooltip is its accessible name.
QToolButton* songSymbolButton(QWidget* parent, const QString& symbol, const QString& tooltip);
// The same look from the button's font and palette, without a style sheet, for buttons made by
// the dozen (a list's rows): a style sheet is parsed and matched again for every button.
QToolButton* songBareSymbolButton(QWidget* parent, const QString& symbol, const QString& tooltip);

// `text` for a button, whose "&" would otherwise mark a shortcut.
QString songButtonText(const QString& text);

// The style of the song page's tab bar.
QString songTabBarStyle();

// A show date as the song pages write it: 07/03/2025.
QString songDateText(const QDate& date);

// Asks for a day between `first` and `last`, showing `shown` first; none when cancelled.
using SongDatePicker = std::function<std::optional<QDate>(QWidget* parent, QDate first, QDate last, QDate shown)>;
// The calendar dialog.
std::optional<QDate> pickSongDateInCalendar(QWidget* parent, QDate first, QDate last, QDate shown);

// The green of the song screens.
inline constexpr unsigned kSongAccentRgb = 0x2BD991;

}  // namespace tavrix
