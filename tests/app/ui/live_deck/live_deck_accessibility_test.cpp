// The Live page as a screen reader reads it, through Qt's accessibility interfaces: the header's
// two song buttons by where they lead, and the cards as buttons named by preset and slot.
#include "features/live_deck/presentation/live_deck_cards.h"
#include "features/studio_deck/presentation/studio_deck_components.h"
#include "live_deck_controls_fixture.h"

#include <QAccessible>
#include <QTest>
#include <QToolButton>

namespace tavrix {
namespace {

QAccessibleInterface* liveAccessibleOf(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    EXPECT_NE(node, nullptr);
    return node;
}

}  // namespace

TEST_F(LiveDeckControlsTest, TheHeaderSongButtonsSayWhereTheyLead) {
    LiveDeckScreen* page = open();
    QWidget studio;
    auto* studioHeader = new StudioHeader(QStringLiteral("TAVRIX CLEAN PRO"), [] {}, &studio);
    const struct {
        QAbstractButton* button;
        const char* name;
    } rows[] = {
        {page->musicLibraryButton(), "Biblioteca de músicas"},  // the music library ("SONG")
        {page->songPresetsButton(), "Presets das músicas"},     // the song boards ("MÚSICAS")
        {studioHeader->folderButton(), "Presets das músicas"},  // the same song boards, from Studio
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QAccessibleInterface* node = liveAccessibleOf(r.button);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), QAccessible::Button);
        EXPECT_EQ(node->text(QAccessible::Name), QString::fromUtf8(r.name));
    }
    // Two places, two names that do not sound alike.
    EXPECT_NE(liveAccessibleOf(page->musicLibraryButton())->text(QAccessible::Name).toLower(),
              liveAccessibleOf(page->songPresetsButton())->text(QAccessible::Name).toLower());
}

TEST_F(LiveDeckControlsTest, CardsAreButtonsNamedByPresetAndSlotAndTheCurrentIsChecked) {
    LiveDeckScreen* page = open();
    setCardOrder(page, {2, 0, 1, 3, 4, 5, 6, 7});
    page->build();
    for (int position = 0; position < 8; ++position) {
        SCOPED_TRACE(position);
        LivePresetCard* card = page->cardAt(position);
        QAccessibleInterface* node = liveAccessibleOf(card);
        ASSERT_NE(node, nullptr);
        const int shown = page->cardOrder()[static_cast<size_t>(position)];
        EXPECT_EQ(node->role(), QAccessible::Button);
        EXPECT_EQ(node->text(QAccessible::Name),
                  QStringLiteral("%1, preset %2").arg(page->cards()[static_cast<size_t>(shown)].name).arg(position + 1));
        EXPECT_EQ(node->text(QAccessible::Description), QString());  // not the name once more
        EXPECT_TRUE(node->state().checkable);
        EXPECT_EQ(node->state().checked, shown == page->currentIndex());
        ASSERT_NE(node->actionInterface(), nullptr);
        EXPECT_TRUE(node->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }

    // The press action taps the card: it becomes current, and only it is checked.
    liveAccessibleOf(page->cardAt(4))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(page->currentIndex(), 4);
    for (int position = 0; position < 8; ++position) {
        EXPECT_EQ(liveAccessibleOf(page->cardAt(position))->state().checked, position == 4) << position;
    }

    // Space and Enter on a card with the focus tap it too; the page's other keys pass on.
    const struct {
        int key;
        int position;
        int current;
    } keys[] = {{Qt::Key_Return, 0, 2}, {Qt::Key_Space, 6, 6}, {Qt::Key_Enter, 1, 0}, {Qt::Key_L, 3, 0}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        QTest::keyClick(page->cardAt(k.position), static_cast<Qt::Key>(k.key));
        EXPECT_EQ(page->currentIndex(), k.current);
    }
    EXPECT_TRUE(page->cleanBypass());  // L, the clean foot switch, reached the page
}

}  // namespace tavrix
