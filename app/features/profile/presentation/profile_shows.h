#pragma once

#include "core/state/provider_container.h"
#include "features/songs/domain/song_library_records.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <map>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

class AppRouter;
struct TavrixCheckupReport;

// `_statusFor`: whether the first item with that label is ok; false when there is none.
bool tavrixReadinessStatusFor(const TavrixCheckupReport& report, const QString& label);

// "PRÓXIMO SHOW": the next scheduled show with its song count and readiness, and the way into the
// check-up; without one, "Agendar data". Snack bar texts go out through `notice`.
class NextShowCard : public QFrame {
    Q_OBJECT
public:
    NextShowCard(ProviderContainer& container, AppRouter& router, QWidget* parent = nullptr);

signals:
    void notice(const QString& text);

private:
    void rebuild();
    void watchShow(qint64 showId);

    ProviderContainer& container_;
    AppRouter& router_;
    ProviderSubscription stringsWatch_;
    ProviderSubscription nextWatch_;
    ProviderSubscription countWatch_;
    ProviderSubscription reportWatch_;
    std::optional<qint64> watchedShow_;
    QLabel* title_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
};

// One show: name, date in orange when scheduled, "<n> músicas" and "Abrir" (the songs sheet).
// Object name "showRow".
class ProfileShowRow : public QFrame {
    Q_OBJECT
public:
    ProfileShowRow(ProviderContainer& container, AppRouter& router, Show show, bool countWhileLoading,
                   QWidget* parent = nullptr);

private:
    void retranslate();

    ProviderContainer& container_;
    Show show_;
    bool countWhileLoading_;
    ProviderSubscription stringsWatch_;
    ProviderSubscription countWatch_;
    QLabel* count_ = nullptr;
    QPushButton* open_ = nullptr;
};

// "MEUS SETLISTS": the first three shows in upcoming order and "Ver todos".
class SetlistsSection : public QFrame {
    Q_OBJECT
public:
    SetlistsSection(ProviderContainer& container, AppRouter& router, QWidget* parent = nullptr);

private:
    void rebuild();

    ProviderContainer& container_;
    AppRouter& router_;
    ProviderSubscription stringsWatch_;
    ProviderSubscription showsWatch_;
    QLabel* title_ = nullptr;
    QPushButton* viewAll_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

}  // namespace tavrix
