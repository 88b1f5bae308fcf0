#pragma once

#include "core/state/provider_container.h"
#include "features/presets/domain/tavrix_user_preset.h"

#include <QFrame>
#include <QString>

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

class AppRouter;

// `nameFor`: the factory display name, else the first user preset's name with that id, else the id.
QString tavrixFavoriteNameFor(const QString& id, const std::vector<TavrixUserPreset>& presets);

// One quick card: icon and title, the value (one line) and the action label, the only part that
// reacts (accent when it has an action, dimmed otherwise).
class ProfileQuickCard : public QFrame {
    Q_OBJECT
public:
    ProfileQuickCard(const QString& objectName, const QString& icon, QWidget* parent = nullptr);
    void present(const QString& title, const QString& value, const QString& action, bool actionable);
    QLabel* value() const { return value_; }
    QPushButton* action() const { return action_; }

signals:
    void triggered();

private:
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* value_ = nullptr;
    QPushButton* action_ = nullptr;
};

// "ACESSO RÁPIDO": last setlist, last preset, favourites and backup. Snack bars go out through
// `notice`.
class QuickAccessGrid : public QWidget {
    Q_OBJECT
public:
    QuickAccessGrid(ProviderContainer& container, AppRouter& router, QWidget* parent = nullptr);

    ProfileQuickCard* lastSetlist() const { return cards_[0]; }
    ProfileQuickCard* lastPreset() const { return cards_[1]; }
    ProfileQuickCard* favorites() const { return cards_[2]; }
    ProfileQuickCard* backup() const { return cards_[3]; }

signals:
    void notice(const QString& text);

private:
    void retranslate();
    void openLastPreset();

    ProviderContainer& container_;
    AppRouter& router_;
    std::vector<ProviderSubscription> watches_;
    QLabel* title_ = nullptr;
    ProfileQuickCard* cards_[4] = {};
};

// "MEUS TIMBRES": favourite chips (by `nameFor`) and the four newest user presets; "Ver todos"
// opens the all tones page.
class MyTonesSection : public QFrame {
    Q_OBJECT
public:
    explicit MyTonesSection(ProviderContainer& container, QWidget* parent = nullptr);

    QStringList favoriteChips() const;
    QStringList recentChips() const;

private:
    void rebuild();

    ProviderContainer& container_;
    std::vector<ProviderSubscription> watches_;
    QPushButton* title_ = nullptr;
    QPushButton* viewAll_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

// "CONFIGURAÇÕES": seven rows; three go to a page, four are "Em breve".
class SettingsLinkList : public QFrame {
    Q_OBJECT
public:
    SettingsLinkList(ProviderContainer& container, AppRouter& router, QWidget* parent = nullptr);

private:
    void retranslate();

    ProviderContainer& container_;
    ProviderSubscription stringsWatch_;
    QLabel* title_ = nullptr;
    std::vector<QPushButton*> rows_;
};

}  // namespace tavrix
