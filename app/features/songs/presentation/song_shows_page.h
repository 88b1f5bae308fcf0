/*
 * Declares a page whose public actions do the work of its buttons and can also be called directly.
 * They write through the container, and the subscriptions bring changes back to refreshShows.
 */
#pragma once

#include "core/state/provider_container.h"
#include "features/songs/presentation/song_page_parts.h"

#include <QDate>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

// "SHOWS": creates a show, makes one the active show, dates and duplicates them.
class SongShowsPage : public QWidget {
    Q_OBJECT
public:
    SongShowsPage(ProviderContainer& container, SongDatePicker pickDate, std::function<QDate()> today,
                  QWidget* parent = nullptr);

    QLineEdit* nameField() const { return nameField_; }
    QPushButton* dateButton() const { return dateButton_; }
    QPushButton* createButton() const { return createButton_; }
    // The row buttons of the listed shows, newest first.
    QList<QPushButton*> showButtons() const;

    void pickNewShowDate();
    void createShow();
    void selectShow(qint64 showId);
    void changeShowDate(qint64 showId);
    void duplicateShow(qint64 showId);

private:
    void refreshShows();
    QDate firstDay() const;
    QDate lastDay() const;

    // Held by reference: it must outlive the page and any createShow request still waiting for its
    // answer.
    ProviderContainer& container_;
    SongDatePicker pickDate_;
    // Asked again at each use, so the range of days offered follows the date while the page stays
    // open.
    std::function<QDate()> today_;
    ProviderSubscription showsWatch_;
    ProviderSubscription activeWatch_;
    // Empty until a date is picked; createShow then passes no date.
    std::optional<QDate> newShowDate_;
    QLineEdit* nameField_ = nullptr;
    QPushButton* dateButton_ = nullptr;
    QPushButton* createButton_ = nullptr;
    // Only this widget's contents are replaced on a refresh, so text typed in the form above
    // survives.
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
};

}  // namespace tavrix
