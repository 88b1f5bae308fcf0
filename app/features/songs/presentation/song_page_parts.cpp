/*
 * Gives the song pages their shared pieces: the header, flat symbol buttons, text and date
 * formatting, the tab bar's style and a date dialog. The functions keep no state between calls and
 * take their colours from the dark theme's palette. Widgets belong to the parent passed in, except
 * that the date dialog lives only as long as its call.
 */
#include "features/songs/presentation/song_page_parts.h"

#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_date_calendar.h"
#include "design_system/tavrix_dialog_panel.h"
#include "design_system/tavrix_theme.h"
#include "design_system/tavrix_title_bar.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

// The page's accessible name is set once, from `title`: a caller that changes the returned label's
// text has to rename the page as well.
QLabel* addSongPageHeader(QWidget* page, QVBoxLayout* layout, const QString& title) {
    page->setAttribute(Qt::WA_StyledBackground);
    page->setAccessibleName(title);
    // A song's name heads its board's page: however long, it wraps within the header.
    const TavrixTitleBar bar = tavrixTitleBar(
        page, layout, {.title = title, .titleName = QStringLiteral("songPageTitle"), .wraps = true});
    QObject::connect(bar.back, &QToolButton::clicked, page, [page] { tavrixPopPage(page); });
    return bar.title;
}

namespace {

// The part both kinds of symbol button share; each caller adds the text size and colours in its
// own way.
QToolButton* songSymbolButtonBase(QWidget* parent, const QString& symbol, const QString& tooltip) {
    auto* button = new QToolButton(parent);
    button->setText(symbol);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setMinimumSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

QToolButton* songSymbolButton(QWidget* parent, const QString& symbol, const QString& tooltip) {
    QToolButton* button = songSymbolButtonBase(parent, symbol, tooltip);
    // Disabled text is the secondary colour at two thirds of its brightness, as darker(150)
    // divides it by 1.5. The last rule drops the arrow Qt draws on a button that has a menu.
    button->setStyleSheet(QStringLiteral("QToolButton { font-size: 18px; color: %1; }"
                                         " QToolButton:disabled { color: %2; } QToolButton::menu-indicator { image: none; }")
                              .arg(TavrixTheme::dark().palette().mainText.name(),
                                   TavrixTheme::dark().palette().secondaryText.darker(150).name()));
    return button;
}

QToolButton* songBareSymbolButton(QWidget* parent, const QString& symbol, const QString& tooltip) {
    const auto& palette = TavrixTheme::dark().palette();
    QToolButton* button = songSymbolButtonBase(parent, symbol, tooltip);
    QFont font = button->font();
    font.setPixelSize(18);
    button->setFont(font);
    QPalette colours = button->palette();
    // This sets the colour for all of the palette's groups, so the disabled one has to come after
    // it or be overwritten.
    colours.setColor(QPalette::ButtonText, palette.mainText);
    colours.setColor(QPalette::Disabled, QPalette::ButtonText, palette.secondaryText.darker(150));
    button->setPalette(colours);
    return button;
}

QString songButtonText(const QString& text) {
    QString escaped = text;
    // replace works in place, hence the copy. "Rock & Roll" becomes "Rock && Roll", which a button
    // draws with a single "&".
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString songTabBarStyle() {
    const auto& palette = TavrixTheme::dark().palette();
    // Unselected tabs carry a transparent underline of the same 2px, so the text does not shift
    // when a tab is selected.
    return QStringLiteral("QTabBar::tab { background: transparent; color: %1; padding: 10px 28px; font-size: 15px;"
                          " font-weight: 600; border: none; border-bottom: 2px solid transparent; }"
                          " QTabBar::tab:selected { color: %2; border-bottom: 2px solid %2; }")
        .arg(palette.secondaryText.name(), palette.primary.name());
}

// An invalid date gives an empty string.
QString songDateText(const QDate& date) { return date.toString(QStringLiteral("dd/MM/yyyy")); }

// Blocks in exec until the dialog closes. Closing it other than by accepting, Escape included,
// gives none.
std::optional<QDate> pickSongDateInCalendar(QWidget* parent, QDate first, QDate last, QDate shown) {
    QDialog dialog(parent);
    // The name has to come before the panel style, which is built from dialog.objectName().
    dialog.setObjectName(QStringLiteral("songDatePicker"));
    dialog.setAccessibleName(QStringLiteral("Data do show"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* calendar = tavrixDateCalendar(&dialog);
    calendar->setObjectName(QStringLiteral("songDateCalendar"));
    calendar->setDateRange(first, last);
    // Set after the range, because the calendar holds its selection within the range it has at
    // that moment.
    calendar->setSelectedDate(shown);
    calendar->setAccessibleName(QStringLiteral("Data do show"));
    layout->addWidget(calendar);
    // The panel and buttons of the app's other dialogs, not the toolkit's grey boxes.
    dialog.setStyleSheet(tavrixDialogPanelStyle(dialog.objectName()));
    layout->setContentsMargins(16, 16, 16, 12);
    auto* buttons = new QDialogButtonBox(&dialog);
    auto* cancel = buttons->addButton(QStringLiteral("CANCELAR"), QDialogButtonBox::RejectRole);
    auto* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    const auto& palette = TavrixTheme::dark().palette();
    cancel->setStyleSheet(tavrixAccentTextButtonStyle(palette.mainText));
    ok->setStyleSheet(tavrixAccentFilledButtonStyle(palette.primary));
    for (QPushButton* button : {cancel, ok}) {
        button->setAccessibleName(button->text());
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(40);
    }
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // The calendar belongs to the dialog, which is closed by now but still alive.
    return calendar->selectedDate();
}

}  // namespace tavrix
