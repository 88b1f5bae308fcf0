// The Live page opened on a song of a show, as "Tocar Agora" of the show's songs sheet opens it:
// the page is built, and tells its notice, before the window lays it out and shows it.
#include "design_system/tavrix_notice.h"
#include "features/live_deck/presentation/live_deck_screen.h"
#include "features/songs/domain/live_song_board_request.h"
#include "ui/composition/players_app_fixture.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <memory>

namespace tavrix {
namespace {

class LiveSongNoticeTest : public PlayersAppFixture {
protected:
    // The Live page the window shows, inside the gate the app puts around each routed page.
    LiveDeckScreen* shownLive() const {
        QWidget* top = app->shell().topPage();
        if (auto* live = qobject_cast<LiveDeckScreen*>(top)) return live;
        return top ? top->findChild<LiveDeckScreen*>() : nullptr;
    }
};

TEST_F(LiveSongNoticeTest, TheSongNoticeShowsWhereTheBankNoticeShows) {
    TavrixSongBoard board;
    board.id = QStringLiteral("1700000000000001");
    board.songName = QStringLiteral("Oceanos");
    TavrixSongSlot slot;
    slot.basePresetName = QStringLiteral("Oceanos Lead");
    board.songSlots[0] = slot;
    const LiveSongBoardRequest request{1, QStringLiteral("Ensaio geral"), std::nullopt,
                                       std::make_shared<const TavrixSongBoard>(board)};
    const QString songText = QStringLiteral("Música \"Oceanos\" carregada no Live");
    const QString bankText = QStringLiteral("BANK 2 TAVRIX carregado no Live");
    const QSize sizes[] = {{kTavrixMinimumWidth, kTavrixMinimumHeight}, {1440, 900}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        app->resize(size);
        app->show();
        // The engine has started when the show's sheet sends the player back to Live: the new
        // page's start-up ends at once, inside its constructor.
        settleUntil([this] { return shownLive() && shownLive()->startUpFinished(); });
        app->router().go(QStringLiteral("/profile"));
        settle();
        app->router().go(QStringLiteral("/live"), request);
        LiveDeckScreen* page = shownLive();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->startUpFinished());
        TavrixNotice* bar = page->messageBar();
        ASSERT_EQ(bar->text(), songText);
        ASSERT_FALSE(bar->isHidden());
        // Kept on show however long the event loop takes on a busy machine.
        for (QTimer* timer : bar->findChildren<QTimer*>()) timer->stop();
        settle();
        ASSERT_TRUE(bar->isVisible());
        const QRect song = bar->geometry();

        // Where the page places a notice it tells once it is laid out (the bank picker's).
        bar->showFor(bankText);
        const QRect bank = bar->geometry();
        bar->showFor(songText);
        EXPECT_EQ(song, bar->geometry()) << song.y() << " against " << bar->geometry().y();
        EXPECT_EQ(song.bottom(), bank.bottom());
        EXPECT_GT(song.top(), page->height() / 2);
        EXPECT_EQ(page->childAt(song.center()), bar);
    }
}

}  // namespace
}  // namespace tavrix
