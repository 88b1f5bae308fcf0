#pragma once

#include "core/state/provider_container.h"

#include <QWidget>

namespace tavrix {

class AppRouter;
class BackupSection;
class MyTonesSection;
class NextShowCard;
class ProfileHeader;
class QuickAccessGrid;
class SetlistsSection;
class SettingsLinkList;
class SetupStatusCard;
class TavrixNotice;

// The page of "/profile", the musician's home: header with the check-up pill, the setup card,
// quick cards, next show, tones, setlists, backup and the settings links, in one scrolling
// column. Watching the engine bridge keeps it alive between the Live page and this one.
class ProfileScreen : public QWidget {
    Q_OBJECT
public:
    ProfileScreen(ProviderContainer& container, AppRouter& router, QWidget* parent = nullptr);

    ProfileHeader* header() const { return header_; }
    QuickAccessGrid* quickAccess() const { return quick_; }
    MyTonesSection* myTones() const { return tones_; }
    BackupSection* backup() const { return backup_; }
    TavrixNotice* noticeBar() const { return notice_; }

private:
    void showNotice(const QString& text);

    ProviderContainer& container_;
    ProviderSubscription bridgeWatch_;
    ProfileHeader* header_ = nullptr;
    SetupStatusCard* setup_ = nullptr;
    QuickAccessGrid* quick_ = nullptr;
    NextShowCard* nextShow_ = nullptr;
    MyTonesSection* tones_ = nullptr;
    SetlistsSection* setlists_ = nullptr;
    BackupSection* backup_ = nullptr;
    SettingsLinkList* links_ = nullptr;
    TavrixNotice* notice_ = nullptr;
};

}  // namespace tavrix
