/*
 * Puts the profile page together from independent blocks in one centred scrolling column and gives
 * them a shared snack bar. Each block gets the container and looks after its own content; those
 * that lead to other pages also get the router. What comes back to the page is the text of their
 * notice signals, which showNotice() displays.
 */
#include "features/profile/presentation/profile_screen.h"

#include "core/router/app_router.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_notice.h"
#include "engine/tavrix_engine_bridge_provider.h"
#include "features/profile/presentation/backup_section.h"
#include "features/profile/presentation/profile_header.h"
#include "features/profile/presentation/profile_sections.h"
#include "features/profile/presentation/profile_shows.h"
#include "features/profile/presentation/setup_status_card.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>
#include <initializer_list>

namespace tavrix {

ProfileScreen::ProfileScreen(ProviderContainer& container, AppRouter& router, QWidget* parent)
    : QWidget(parent), container_(container) {
    setObjectName(QStringLiteral("tavrixPage"));
    setAttribute(Qt::WA_StyledBackground);
    try {
        // The watch has no callback, so an engine change triggers nothing here. If it throws,
        // bridgeWatch_ keeps its default state and construction goes on.
        bridgeWatch_ = container_.watch(tavrixEngineBridgeProvider);
    } catch (const std::exception&) {
        // Without an engine the page still shows; the setup card and the check-up say so.
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto page = tavrixCentredScrollPage(this, QStringLiteral("profileScroll"), 820, 16);
    layout->addWidget(page.scroll);
    page.column->setContentsMargins(24, 24, 24, 32);

    header_ = new ProfileHeader(container_, page.content);
    setup_ = new SetupStatusCard(container_, router, page.content);
    quick_ = new QuickAccessGrid(container_, router, page.content);
    nextShow_ = new NextShowCard(container_, router, page.content);
    tones_ = new MyTonesSection(container_, page.content);
    setlists_ = new SetlistsSection(container_, router, page.content);
    backup_ = new BackupSection(container_, page.content);
    links_ = new SettingsLinkList(container_, router, page.content);
    // The order of this list is the order on screen, from top to bottom.
    for (QWidget* block : std::initializer_list<QWidget*>{header_, setup_, quick_, nextShow_, tones_, setlists_, backup_, links_})
        page.column->addWidget(block);
    page.column->addStretch(1);

    // The snack bar floats over the page's foot, moving nothing.
    auto* foot = new QWidget(this);
    // With no height of its own, this widget only marks the page's lower edge, giving the snack
    // bar something to be placed above.
    foot->setFixedHeight(0);
    layout->addWidget(foot);
    notice_ = new TavrixNotice(this);
    notice_->setObjectName(QStringLiteral("profileNotice"));
    notice_->floatAbove(foot);
    notice_->hide();
    connect(header_, &ProfileHeader::notice, this, &ProfileScreen::showNotice);
    connect(quick_, &QuickAccessGrid::notice, this, &ProfileScreen::showNotice);
    connect(nextShow_, &NextShowCard::notice, this, &ProfileScreen::showNotice);
    connect(backup_, &BackupSection::notice, this, &ProfileScreen::showNotice);
}

void ProfileScreen::showNotice(const QString& text) {
    notice_->showFor(text);
    // Raised at each showing, so that no sibling widget covers it.
    notice_->raise();
}

}  // namespace tavrix
