// The tone library page: its panes by width and the narrow window's detail sheet, the app bar with its
// drawn icons and its menu, the filters, the drop target, saving a clone and leaving during a
// comparison, over a real library in a temporary folder.
#include "composition/tavrix_app.h"
#include "design_system/tavrix_long_text.h"
#include "features/tone_library/presentation/tone_ab_panel.h"
#include "features/tone_library/presentation/tone_import_panel.h"
#include "features/tone_library/presentation/tone_item_detail.h"
#include "features/tone_library/presentation/tone_library_list.h"
#include "features/tone_library/presentation/tone_library_sidebar.h"
#include "features/tone_match/presentation/tone_match_screen.h"
#include "page_kit/tone_display_kit.h"
#include "page_kit/tone_ui.h"
#include "support/accessible_rows.h"
#include "tone_page_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using tone_page_test::pageItem;

// Counts the descendants of root of type W that are on show. isVisible is false for a widget
// inside a hidden parent, so a pane that exists but is tucked away counts as 0. The root itself is
// left out.
template <class W>
int screenVisibleCount(QWidget& root) {
    int n = 0;
    for (W* w : root.findChildren<W*>()) n += w->isVisible() ? 1 : 0;
    return n;
}

// Finds a button by its accessible name rather than its text, so buttons that only draw an icon
// can be found too. Hidden buttons of the same name are passed over, which matters when two
// layouts hold one each. Returns nullptr when none is on show, and several tests dereference the
// answer directly, so the page must already be wide enough to show that button.
QPushButton* screenButton(QWidget& root, const QString& accessibleName) {
    for (QPushButton* b : root.findChildren<QPushButton*>()) {
        if (b->accessibleName() == accessibleName && b->isVisible()) return b;
    }
    return nullptr;
}

class ToneLibraryScreenTest : public tone_page_test::TonePageFixture {
protected:
    // Writes four items, two amps, one cabinet and one of unknown kind. The unknown one is there
    // to tell the page's two counts apart. Called before openPage, so the page opens over a filled
    // library.
    void threeItems() {
        writeLibrary({pageItem(ToneFileKind::nam, "Plexi"), pageItem(ToneFileKind::nam, "Rectifier"),
                      pageItem(ToneFileKind::impulseResponse, "V30"), pageItem(ToneFileKind::unknown, "Leia-me")});
    }
};

// The widths come in pairs on either side of a breakpoint. 1180 to 1179 loses the third pane and
// swaps the sidebar for the chips, 1000 to 999 changes the clone button's name, and 820 to 819
// goes from two panes to one.
TEST_F(ToneLibraryScreenTest, PanesAndTheAppBarFollowTheWidth) {
    threeItems();
    openPage();
    const struct {
        int width;
        int panes;
        bool sidebar;
        bool chips;
        const char* clone;
    } cases[] = {{1180, 3, true, false, "Rararu rir"}, {1179, 2, false, true, "Rararu rir"}, {1000, 2, false, true, "Rararu rir"},
                 {999, 2, false, true, "CLONAR"},       {820, 2, false, true, "CLONAR"},      {819, 1, false, true, "CLONAR"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The same page is resized through all six cases, widest first, so this covers a living
        // page changing its layout and not just one opened at a given width. The event loop has to
        // run before the checks, since layout work is posted to it.
        page->resize(c.width, 800);
        testing::spinEventLoop();
        EXPECT_EQ(page->view()->paneCount(), c.panes);
        EXPECT_EQ(screenVisibleCount<ToneLibrarySidebar>(*page), c.sidebar ? 1 : 0);
        int chips = 0;
        // The chips are counted by visibility, as with the sidebar, because finding one as a child
        // does not show that it is on screen. All four appear together or not at all.
        for (QPushButton* b : page->findChildren<QPushButton*>(QStringLiteral("toneFilterChip"))) chips += b->isVisible() ? 1 : 0;
        EXPECT_EQ(chips, c.chips ? 4 : 0);
        EXPECT_NE(screenButton(*page, QString::fromUtf8(c.clone)), nullptr);
    }
}

TEST_F(ToneLibraryScreenTest, TheCountsLeaveOutFilesOfUnknownKind) {
    threeItems();
    openPage();
    // The item of unknown kind is neither amp nor cabinet, so this line adds up to 3 while the
    // list's own count below says 4.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("toneLibraryCounts"))->text(), QStringLiteral("2 amps  ·  1 gabinete"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("toneItemCount"))->text(), QStringLiteral("4 itens"));
}

TEST_F(ToneLibraryScreenTest, AScreenReaderReadsEachRowsNameTechnicalLineVerdictAndMarks) {
    ToneLibraryItem plexi = pageItem(ToneFileKind::nam, "Plexi");
    plexi.favorite = true;
    plexi.style = "rock";
    plexi.tags = {"crunch"};
    writeLibrary({plexi, pageItem(ToneFileKind::impulseResponse, "V30")});
    openPage();
    const auto nodes = testing::accessibleNodes(page->view()->list());
    const auto* model = static_cast<const ToneItemListModel*>(page->view()->list()->model());
    ASSERT_EQ(model->rowCount(), 2);
    // Walks the model and looks for each row's node, not the other way round, so a row that the
    // screen reader cannot reach fails the test instead of going unnoticed.
    for (int row = 0; row < model->rowCount(); ++row) {
        const ToneLibraryItem& item = model->item(row);
        SCOPED_TRACE(item.displayName);
        const auto node = std::find_if(nodes.begin(), nodes.end(), [&](const testing::AccessibleNode& n) {
            return n.name == QString::fromStdString(item.displayName);
        });
        ASSERT_NE(node, nodes.end());
        EXPECT_TRUE(node->description.startsWith(ToneUi::techLine(item.analysis))) << node->description.toStdString();
        EXPECT_TRUE(node->description.contains(toneCompatibilityText(item.analysis.compatibility())));
        // Comparing the two booleans checks both directions: Plexi must say it is a favorite, and
        // V30 must not.
        EXPECT_EQ(node->description.contains(QStringLiteral("Favorito")), item.favorite);
        if (item.fileStatus == ToneItemFileStatus::missing) {
            EXPECT_TRUE(node->description.contains(QStringLiteral("Cópia não encontrada")));
        }
    }
    const auto plexiNode = std::find_if(nodes.begin(), nodes.end(),
                                        [](const testing::AccessibleNode& n) { return n.name == QStringLiteral("Plexi"); });
    ASSERT_NE(plexiNode, nodes.end());
    // Matching the end of the description fixes the order of the marks as well as their presence:
    // the favorite mark, then the style, then the tags.
    EXPECT_TRUE(plexiNode->description.endsWith(QStringLiteral("Favorito, rock, crunch"))) << plexiNode->description.toStdString();
}

// The star drawn in a row is the row's check box for a screen reader, toggled as a click on it
// does; the row itself is pressed as a click on it is.
TEST_F(ToneLibraryScreenTest, EachRowsStarIsItsCheckBoxAndTheRowIsPressedAsAClick) {
    ToneLibraryItem plexi = pageItem(ToneFileKind::nam, "Plexi");
    plexi.favorite = true;
    writeLibrary({plexi, pageItem(ToneFileKind::impulseResponse, "V30")});
    openPage();
    QListView* list = page->view()->list();
    const auto* model = static_cast<const ToneItemListModel*>(list->model());
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(read, nullptr);
    // Searches the list's children again on every call, so a check made after an action does not
    // rest on an interface fetched before it. Returns nullptr when no row has the name.
    const auto rowNamed = [&](const QString& name) -> QAccessibleInterface* {
        for (int i = 0; i < read->childCount(); ++i) {
            if (read->child(i) && read->child(i)->text(QAccessible::Name) == name) return read->child(i);
        }
        return nullptr;
    };
    for (const auto& [name, starred] : {std::pair{"Plexi", true}, std::pair{"V30", false}}) {
        SCOPED_TRACE(name);
        QAccessibleInterface* row = rowNamed(QString::fromUtf8(name));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        ASSERT_EQ(row->childCount(), 1);
        QAccessibleInterface* star = row->child(0);
        EXPECT_EQ(star->role(), QAccessible::CheckBox);
        EXPECT_EQ(star->text(QAccessible::Name), QStringLiteral("Favorito: ") + QString::fromUtf8(name));
        EXPECT_EQ(star->state().checked, starred);
        EXPECT_FALSE(star->state().invisible);
        // Both rectangles are in screen coordinates, so they can be compared directly. A star
        // reported outside its row would send a screen reader's focus frame to the wrong place.
        EXPECT_TRUE(row->rect().contains(star->rect()));
    }
    // The toggle reaches the model later, hence the wait. The row number is looked up on each poll
    // because a changed item may move in the list. Building the item again with pageItem works as
    // a lookup because the same kind and name give the same id.
    rowNamed(QStringLiteral("V30"))->child(0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    waitUntil([&] { return model->item(model->rowOf(pageItem(ToneFileKind::impulseResponse, "V30").id)).favorite; });
    EXPECT_TRUE(rowNamed(QStringLiteral("V30"))->child(0)->state().checked);
    // Toggling the star must not select its row, so the selection may be empty or on another item,
    // but not on V30. Only the press further down selects it.
    EXPECT_FALSE(controller().selectedId().has_value() && *controller().selectedId() == pageItem(ToneFileKind::impulseResponse, "V30").id);

    QAccessibleInterface* v30 = rowNamed(QStringLiteral("V30"));
    ASSERT_NE(v30->actionInterface(), nullptr);
    v30->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    testing::spinEventLoop();
    ASSERT_TRUE(controller().selectedId().has_value());
    EXPECT_EQ(*controller().selectedId(), pageItem(ToneFileKind::impulseResponse, "V30").id);
    EXPECT_TRUE(rowNamed(QStringLiteral("V30"))->state().selected);
    EXPECT_FALSE(rowNamed(QStringLiteral("Plexi"))->state().selected);
}

TEST_F(ToneLibraryScreenTest, FilterEntriesReplaceEachOtherAndKeepTheTextAndSort) {
    ToneLibraryItem tagged = pageItem(ToneFileKind::nam, "Plexi");
    tagged.tags = {"Solo"};
    writeLibrary({tagged, pageItem(ToneFileKind::impulseResponse, "V30")});
    // At 1000 pixels the filters are chips; the second half of the test widens the page to 1440 to
    // reach the same kind of entries in the sidebar.
    openPage({1000, 800});
    // Text, sort and tag are all set so the click on "Tudo" has something to clear and something
    // to keep. Only the tag is a filter entry, so only the tag may go.
    ToneLibraryQuery q;
    q.text = "p";
    q.sort = ToneLibrarySort::newest;
    q.tag = "Solo";
    controller().setQuery(q);
    testing::spinEventLoop();
    for (QPushButton* b : page->findChildren<QPushButton*>(QStringLiteral("toneFilterChip"))) {
        if (b->text() == QStringLiteral("Tudo") && b->isVisible()) b->click();
    }
    EXPECT_FALSE(controller().query().tag);
    EXPECT_EQ(controller().query().text, "p");
    EXPECT_EQ(controller().query().sort, ToneLibrarySort::newest);

    page->resize(1440, 900);
    testing::spinEventLoop();
    // Starts from an empty query with a compatibility filter, then picks a kind. The kind must
    // take the place of the compatibility filter, since two entries in force at once would narrow
    // the list further than the one shown as chosen.
    q = ToneLibraryQuery{};
    q.compatibilities = std::set<ToneCompatibility>{ToneCompatibility::compatible};
    controller().setQuery(q);
    testing::spinEventLoop();
    screenButton(*page, QStringLiteral("Amps (NAM)"))->click();
    EXPECT_EQ(controller().query().kind, ToneFileKind::nam);
    EXPECT_FALSE(controller().query().compatibilities);
}

// Needs no page or library, because the text is built from the report alone. Each part of the
// report adds its own clause only when it has something to say, and the clauses are joined by
// semicolons in a fixed order.
TEST(ToneLibraryRecoveryText, NamesWhatTheOpeningRepaired) {
    ToneLibraryOpenReport cleaned;
    cleaned.stagingCleaned = 3;
    ToneLibraryOpenReport backup;
    backup.indexSource = ToneIndexSource::backup;
    // Two missing copies take the plural and "itens marcados", while the single one in the last
    // case takes "item marcado". The cleaned leftovers carry no number, so 3 and 1 give the same
    // words.
    backup.missingCopies = 2;
    ToneLibraryOpenReport all;
    all.indexSource = ToneIndexSource::backup;
    all.rebuilt = 1;
    all.stagingCleaned = 1;
    all.missingCopies = 1;
    all.unreadable = 4;
    const struct {
        ToneLibraryOpenReport report;
        const char* text;
    } cases[] = {
        {cleaned, "Ao abrir: sobras de uma importação interrompida foram limpas."},
        {backup, "Ao abrir: o índice estava danificado e foi restaurado pela cópia anterior; 2 cópias não foram encontradas "
                 "(itens marcados)."},
        {all, "Ao abrir: o índice estava danificado e foi restaurado pela cópia anterior; 1 item de uma importação "
              "interrompida foi recuperado; sobras de uma importação interrompida foram limpas; 1 cópia não foi "
              "encontrada (item marcado); 4 registros ilegíveis foram ignorados."},
    };
    for (const auto& c : cases) EXPECT_EQ(ToneLibraryView::_recoveryText(c.report), QString::fromUtf8(c.text));
}

// Drops a folder holding one file together with two loose files, then tries a second drop while
// the preview of the first is still open.
TEST_F(ToneLibraryScreenTest, ADropHandsEveryPathToTheImportAndIsRefusedWhileItRuns) {
    threeItems();
    openPage();
    const QString folder = dir.path() + QStringLiteral("/pasta");
    QDir().mkpath(folder);
    // ASSERT_TRUE returns only from this lambda, so a file that fails to open marks the test as
    // failed but does not stop it here. The file is closed when the lambda ends, which puts the
    // bytes on disk before the drop reads them.
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(folder + QStringLiteral("/gabinete.wav"), "ir");
    write(dir.path() + QStringLiteral("/amp.nam"), "nam");
    write(dir.path() + QStringLiteral("/notas.txt"), "txt");
    // Sends the drag and the drop straight to the target, so both are handled before this returns.
    // The answer is whether the drag was accepted on entering. The drop is sent even after a
    // refusal, which lets the second call check that a drop is ignored as well and not merely
    // discouraged by the cursor.
    auto drop = [&](const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& p : paths) urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        QWidget* target = page->view()->dropTarget();
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        const bool entered = enter.isAccepted();
        QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return entered;
    };
    EXPECT_TRUE(drop({folder, dir.path() + QStringLiteral("/amp.nam"), dir.path() + QStringLiteral("/notas.txt")}));
    EXPECT_FALSE(page->view()->dragging());
    // The files are gathered after the drop has returned, so the candidates are read only once the
    // session reaches its preview.
    waitUntil([&] { return controller().importSession() && controller().importSession()->phase == ToneImportPhase::preview; });
    std::vector<std::string> names;
    for (const auto& c : controller().importSession()->candidates) names.push_back(QFileInfo(QString::fromStdString(c.sourcePath)).fileName().toStdString());
    // The folder is replaced by the file inside it, and the text file is still listed as a
    // candidate rather than dropped silently. The order is left open because it depends on how the
    // paths are walked.
    EXPECT_THAT(names, UnorderedElementsAre("gabinete.wav", "amp.nam", "notas.txt"));
    ASSERT_NE(page->view()->importPanel(), nullptr);

    EXPECT_FALSE(drop({dir.path() + QStringLiteral("/amp.nam")}));
    // Still the three candidates of the first drop: the refused one neither added to the session
    // nor replaced it.
    EXPECT_EQ(controller().importSession()->candidates.size(), 3u);
}

TEST_F(ToneLibraryScreenTest, ThePickersHandTheirChoiceToTheImportAndACancelDoesNothing) {
    threeItems();
    openPage();
    page->view()->importFiles();  // cancelled: empty answers
    page->view()->importFolder();
    EXPECT_FALSE(controller().importSession());
    const QString folder = dir.path() + QStringLiteral("/escolhida");
    QDir().mkpath(folder);
    // From here the folder picker answers with a real but empty folder. Unlike a cancel, that does
    // open a session, which reaches its preview with no candidates.
    pickedFolder = folder;
    page->view()->importFolder();
    waitUntil([&] { return controller().importSession() && controller().importSession()->phase == ToneImportPhase::preview; });
    EXPECT_TRUE(controller().importSession()->candidates.empty());
    // While that import is open, the app bar's import and clone actions are off.
    EXPECT_FALSE(screenButton(*page, QStringLiteral("Importar arquivos"))->isEnabled());
    EXPECT_FALSE(screenButton(*page, QStringLiteral("Rararu rir"))->isEnabled());
    // Closing the session is what turns the clone button back on. A click on a disabled button
    // does nothing, so without this the count below would stay at 0.
    controller().closeImport();
    testing::spinEventLoop();
    screenButton(*page, QStringLiteral("Rararu rir"))->click();
    EXPECT_EQ(clonePages, 1);
}

TEST_F(ToneLibraryScreenTest, TheCloneActionOpensToneMatchAndItsBackArrowReturns) {
    threeItems();
    // Built by hand instead of through openPage, with the cloning seam set to null, so the screen
    // takes its own route to the Tone Match page. The wait for the library to open must then be
    // done here too.
    page = std::make_unique<ToneLibraryScreen>(*container, toneLibraryRig, [this] {
        auto s = seams();
        s.openCloning = nullptr;
        return s;
    }());
    page->resize(1440, 900);
    page->show();
    waitUntil([&] { return !page->controller()->opening(); });
    screenButton(*page, QStringLiteral("Rararu rir"))->click();
    // A QPointer turns null when its widget is destroyed, so the last check shows that going back
    // deletes the Tone Match page and does not just hide it.
    QPointer<ToneMatchScreen> match = page->findChild<ToneMatchScreen*>();
    ASSERT_TRUE(match);
    EXPECT_TRUE(match->isVisible());
    EXPECT_EQ(match->controller().phase(), ToneMatchPhase::setup);
    match->backButton()->click();
    testing::spinEventLoop();
    EXPECT_FALSE(match);
}

TEST_F(ToneLibraryScreenTest, SavingTheSameCloneTwiceEndsOnTheFirstItem) {
    threeItems();
    openPage();
    const QString clone = dir.path() + QStringLiteral("/clone.wav");
    QFile f(clone);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("clone-bytes");
    f.close();
    // Runs one save to its end and returns the new item's id, or the error text on failure, so
    // that a failed save shows its reason in the comparison below. The wait also keeps the local
    // result alive until the callback has filled it.
    auto save = [&] {
        std::optional<ToneResult<std::string>> got;
        page->_importClone(clone, [&](ToneResult<std::string> r) { got.emplace(std::move(r)); });
        waitUntil([&] { return got.has_value(); });
        return got->ok() ? got->value() : got->errorText();
    };
    const std::string first = save();
    // An item's id is the hash of its file's bytes. Saving the same bytes again therefore leads to
    // the same id, and the page ends with that first item selected instead of a duplicate.
    EXPECT_EQ(first, tone_page_test::pageSha("clone-bytes"));
    EXPECT_EQ(save(), first);
    EXPECT_EQ(controller().selectedId(), first);

    controller().close();
    std::optional<std::string> error;
    // The error is read with no wait in between, so a closed library has to call back before
    // _importClone returns.
    page->_importClone(clone, [&](ToneResult<std::string> r) { error = r.errorText(); });
    EXPECT_EQ(error, "Biblioteca fechada.");
}

// A QLabel left on its default format treats text that looks like HTML as rich text, so a file's
// name could change how the page looks or vanish from it. Markup is placed in the name, a tag, the
// style and a finding, each of which reaches the page by its own path.
TEST_F(ToneLibraryScreenTest, NamesFromFilesShowLiterally) {
    ToneLibraryItem item = pageItem(ToneFileKind::impulseResponse, "<img src=x><b>Caixa</b>");
    item.tags = {"<i>tag</i>"};
    item.style = "<u>rock</u>";
    item.analysis.findings.push_back({"x", ToneFindingSeverity::limitation, "<h1>aviso</h1>", std::string("<a href=x>y</a>")});
    writeLibrary({item});
    openPage();
    controller().select(item.id);
    testing::spinEventLoop();
    ASSERT_NE(page->view()->detail(), nullptr);
    int found = 0;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->text().contains(QLatin1Char('<'))) continue;
        ++found;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    // Without a lower bound the loop would pass when no label showed any of these texts.
    EXPECT_GE(found, 3);
    // Shown as written, with only the break chances a long word gets.
    auto* name = page->findChild<QLabel*>(QStringLiteral("toneDetailName"));
    EXPECT_EQ(tavrixUnbroken(name->text()), QStringLiteral("<img src=x><b>Caixa</b>"));
    // Compared without tavrixUnbroken: the break chances are for the drawn text only and must not
    // reach a screen reader.
    EXPECT_EQ(name->accessibleName(), QStringLiteral("<img src=x><b>Caixa</b>"));
}

TEST_F(ToneLibraryScreenTest, LeavingDuringAComparisonPutsThePresetBackAndFreesTheLibrary) {
    const ToneLibraryItem a = pageItem(ToneFileKind::impulseResponse, "V30");
    const ToneLibraryItem b = pageItem(ToneFileKind::impulseResponse, "Greenback");
    writeLibrary({a, b});
    openPage();
    // The Live page under it keeps the rig's bridge in the app.
    ProviderSubscription live = container->watch(tavrixEngineBridgeProvider);
    auto bridge = container->read(tavrixEngineBridgeProvider);
    bridge->prepare();
    TavrixPresetValues preset(QStringLiteral("rock"));
    preset.cabinetIrId = QStringLiteral("tavrix_v30_mix");
    // Stands for the preset in force before the comparison, which the page has to put back when it
    // goes.
    TavrixPresetValues::lastApplied = preset;
    controller().openCompare(a);
    testing::spinEventLoop();
    ASSERT_NE(page->view()->abPanel(), nullptr);
    controller().abSession()->play(ToneAbSide::a);
    waitUntil([&] { return controller().abSession()->playing() == ToneAbSide::a; });
    // Clears the calls made by starting the comparison, so that whatever is recorded from here on
    // comes from leaving.
    recorder.reset();
    // Destroying the page while side a is playing is the leaving under test. Cabinets load in the
    // background, so the recorded calls are read only after the manager is idle and the event loop
    // has run.
    page.reset();
    TavrixCabinetIrManager::waitForIdle(*container);
    testing::spinEventLoop();
    bridge.reset();
    bool sentPreset = false;
    bool loadedCabinet = false;
    for (const auto& call : recorder.calls()) {
        // rfind with position 0 can match only at the start of the string, so this is a test for
        // the call's prefix. The cabinet check also looks for the preset's own cabinet id, since
        // loading some other cabinet would not count as putting it back.
        sentPreset = sentPreset || call.rfind("select_nam_model", 0) == 0;
        loadedCabinet = loadedCabinet || (call.rfind("load_cabinet_ir_utf8", 0) == 0 && call.find("tavrix_v30_mix") != std::string::npos);
    }
    EXPECT_TRUE(sentPreset);
    EXPECT_TRUE(loadedCabinet);
    bool free = false;
    // openAndLock throws while another store holds the folder, so each poll tries with a new store
    // until the page's lock is gone.
    waitUntil([&] {
        ToneLibraryStore again(root);
        try {
            again.openAndLock();
            free = true;
        } catch (const std::exception&) {
        }
        return free;
    });
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

// The visible tavrixSheet dialogs of the page's window.
QList<QDialog*> screenSheets(QWidget& page) {
    QList<QDialog*> out;
    // The dialogs are windows of their own but still children of the page, which is how they are
    // found here. One that was dismissed may remain a child for a while, hence the visibility
    // check.
    for (QDialog* d : page.findChildren<QDialog*>(QStringLiteral("tavrixSheet"))) {
        if (d->isVisible()) out << d;
    }
    return out;
}

// Clicks the middle of the item's row with the mouse, as a user would, instead of selecting
// through the controller. visualRect is in viewport coordinates, so the click goes to the viewport
// and not to the list. An unknown id fails here but returns only from this helper.
void screenClickRow(QListView* list, const std::string& id) {
    const auto* model = static_cast<const ToneItemListModel*>(list->model());
    const int row = model->rowOf(id);
    ASSERT_GE(row, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(row)).center());
    testing::spinEventLoop();
}

TEST_F(ToneLibraryScreenTest, ANarrowWindowShowsTheDetailInASheetThatFollowsTheItem) {
    const ToneLibraryItem amp = pageItem(ToneFileKind::nam, "Plexi");
    const ToneLibraryItem cabinet = pageItem(ToneFileKind::impulseResponse, "V30");
    writeLibrary({amp, cabinet});
    // 800 is below the 820 that two panes need, so there is no room for a detail pane and the
    // sheet takes its place.
    openPage({800, 700});
    ASSERT_EQ(page->view()->paneCount(), 1);
    EXPECT_TRUE(screenSheets(*page).isEmpty());

    screenClickRow(page->view()->list(), cabinet.id);
    EXPECT_EQ(controller().selectedId(), cabinet.id);
    QList<QDialog*> sheets = screenSheets(*page);
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets.front()->height(), 630);  // 90 % of the window
    // Captures sheets by reference, so it follows the list when that is read again further down,
    // and it needs at least one sheet in it. A name label that is absent or hidden gives an empty
    // string.
    auto sheetName = [&] {
        auto* name = sheets.front()->findChild<QLabel*>(QStringLiteral("toneDetailName"));
        return name && name->isVisibleTo(sheets.front()) ? name->text() : QString();
    };
    EXPECT_EQ(sheetName(), QStringLiteral("V30"));

    // An edit made in the library shows in the open sheet; removing the item empties it.
    bool renamed = false;
    // The callback takes arguments of any kind because only the fact that it was called matters.
    // The rename leaves the id as it was, which is why the removal below can still use it.
    controller().rename(cabinet.id, "V30 borda", [&](auto&&...) { renamed = true; });
    waitUntil([&] { return renamed; });
    testing::spinEventLoop();
    EXPECT_EQ(sheetName(), QStringLiteral("V30 borda"));
    bool removed = false;
    controller().remove(cabinet.id, [&](auto&&...) { removed = true; });
    waitUntil([&] { return removed; });
    testing::spinEventLoop();
    // The sheet stays open with no detail in it; it is closed by the reject that follows.
    EXPECT_EQ(sheets.front()->findChild<ToneItemDetail*>(), nullptr);

    // Dismissed, the next row opens a sheet of its own.
    sheets.front()->reject();
    testing::spinEventLoop();
    EXPECT_TRUE(screenSheets(*page).isEmpty());
    screenClickRow(page->view()->list(), amp.id);
    sheets = screenSheets(*page);
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheetName(), QStringLiteral("Plexi"));
    sheets.front()->reject();
    testing::spinEventLoop();
}

TEST_F(ToneLibraryScreenTest, TheMoreOptionsMenuOpensTheFolderAndChecksTheStoredCopies) {
    const ToneLibraryItem intact = pageItem(ToneFileKind::nam, "Plexi");
    const ToneLibraryItem altered = pageItem(ToneFileKind::impulseResponse, "V30");
    // The second argument gives the bytes of the stored copies. Plexi's agree with its record and
    // V30's do not, which is what makes the check at the end report exactly one file.
    writeLibrary({intact, altered}, {{intact.id, QByteArray("Plexi-bytes")}, {altered.id, QByteArray("mudado fora")}});
    openPage();
    QToolButton* more = nullptr;
    for (QToolButton* b : page->findChildren<QToolButton*>()) {
        if (b->accessibleName() == QStringLiteral("Mais opções") && b->isVisible()) more = b;
    }
    ASSERT_NE(more, nullptr);
    ASSERT_NE(more->menu(), nullptr);
    QStringList entries;
    for (QAction* action : more->menu()->actions()) entries << action->text();
    // The order matters as well as the words, since the entries are triggered by position here and
    // in the test of messages at the default size.
    EXPECT_THAT(entries, ElementsAre(QStringLiteral("Abrir a pasta da biblioteca"), QStringLiteral("Conferir todos os arquivos guardados")));

    more->menu()->actions().at(0)->trigger();
    EXPECT_THAT(revealed, ElementsAre(root));
    more->menu()->actions().at(1)->trigger();
    QLabel* snack = page->view()->snack();
    // The check of the copies runs on after the trigger returns, and its message appears only when
    // it has finished.
    waitUntil([&] { return snack->isVisible(); });
    EXPECT_EQ(snack->text(), QStringLiteral("1 arquivo com problema. Veja os itens marcados."));
}

// Buttons show drawn icons, never stand-in characters, and each one keeps its name.
TEST_F(ToneLibraryScreenTest, ActionsAreDrawnIconsWithNames) {
    ToneLibraryItem amp = pageItem(ToneFileKind::nam, "Plexi");
    // The favorite mark and the tag are needed by the names looked for below: "Tirar dos
    // favoritos" is offered only for a favorite, and "Remover Rock" only for an item with that
    // tag.
    amp.favorite = true;
    amp.tags = {"Rock"};
    const ToneLibraryItem other = pageItem(ToneFileKind::nam, "Rectifier");
    writeLibrary({amp, other});
    // 1440 gives three panes with the sidebar and 900 gives two with the chips, so the buttons of
    // both layouts are covered.
    for (int width : {1440, 900}) {
        SCOPED_TRACE(width);
        openPage({width, 900});
        controller().select(amp.id);
        testing::spinEventLoop();
        const QRegularExpression glyphs(QStringLiteral("[★☆✎⇄↻▶⋮⊞✓✕⇅▲▼]"));
        for (QAbstractButton* b : page->findChildren<QAbstractButton*>()) {
            // The search field's own clear button belongs to Qt.
            if (!b->isVisible() || qobject_cast<QLineEdit*>(b->parentWidget())) continue;
            EXPECT_FALSE(b->text().contains(glyphs)) << b->text().toStdString();
            EXPECT_FALSE(b->accessibleName().isEmpty()) << b->text().toStdString();
            // A button without a text of its own shows an icon or labels laid inside it.
            if (b->text().isEmpty() && b->findChildren<QLabel*>().isEmpty()) {
                EXPECT_FALSE(b->icon().isNull()) << b->accessibleName().toStdString();
            }
        }
        for (QLabel* l : page->findChildren<QLabel*>()) {
            if (l->isVisible()) {
                EXPECT_FALSE(l->text().contains(glyphs)) << l->text().toStdString();
            }
        }
        for (const char* name : {"Tirar dos favoritos", "Renomear", "Ouvir agora no amplificador", "Analisar de novo", "Remover Rock",
                                 "Adicionar tag", "Ordenar", "Mais opções"}) {
            // Several buttons may share a name, so one that is visible and has an icon is enough.
            bool drawn = false;
            for (QAbstractButton* b : page->findChildren<QAbstractButton*>()) {
                drawn = drawn || (b->isVisible() && b->accessibleName() == QString::fromUtf8(name) && !b->icon().isNull());
            }
            EXPECT_TRUE(drawn) << name;
        }
        // The page holds the library's lock while it lives, so it is destroyed before the next
        // width opens another over the same folder.
        page.reset();
        testing::spinEventLoop();
    }
}

// At the window's default size: a message shows on its own panel (not its bare text over the rows
// and pills), the rows with the red mark of a missing or changed copy fit the list's width, and a
// name is typed up to the 120 characters the library keeps.
TEST_F(ToneLibraryScreenTest, MessagesMarkedRowsAndNamesAtTheDefaultSize) {
    const ToneLibraryItem intact = pageItem(ToneFileKind::nam, "Plexi");
    const ToneLibraryItem altered = pageItem(ToneFileKind::impulseResponse, "V30");
    const ToneLibraryItem missing = pageItem(ToneFileKind::nam, "Rectifier");
    // Enough marked rows that the list scrolls.
    std::vector<ToneLibraryItem> items{intact, altered, missing};
    for (int i = 0; i < 14; ++i) items.push_back(pageItem(ToneFileKind::nam, "Modelo com um nome bem comprido " + std::to_string(i)));
    writeLibrary(items, {{intact.id, QByteArray("Plexi-bytes")}, {altered.id, QByteArray("mudado fora")}});
    // Deletes the stored copies from the third item on. With the altered V30 that makes 16 marked
    // rows out of 17, and only Plexi is left intact.
    for (size_t i = 2; i < items.size(); ++i) {
        ASSERT_TRUE(QFile::remove(ToneLibraryStore(root).storedFile(QString::fromStdString(items[i].storedFileName))));
    }
    for (const QSize size : {QSize(1100, 760), QSize(1024, 640), QSize(1440, 900)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        openPage(size);
        QToolButton* more = nullptr;
        for (QToolButton* b : page->findChildren<QToolButton*>()) {
            if (b->accessibleName() == QStringLiteral("Mais opções") && b->isVisible()) more = b;
        }
        ASSERT_NE(more, nullptr);
        more->menu()->actions().at(1)->trigger();
        QLabel* snack = page->view()->snack();
        waitUntil([&] { return snack->isVisible(); });
        testing::spinEventLoop();
        const QImage shot = page->view()->grab().toImage();
        // A point halfway across the message and 4 pixels below its top edge, above the text,
        // where only the panel's own color should be. If the panel were not painted, the grab
        // would show the rows behind it.
        const QPoint inside = snack->geometry().topLeft() + QPoint(snack->width() / 2, 4);
        EXPECT_EQ(shot.pixelColor(inside), QColor(0x32, 0x38, 0x44)) << snack->text().toStdString();
        EXPECT_FALSE(page->view()->list()->horizontalScrollBar()->isVisible());

        controller().select(intact.id);
        testing::spinEventLoop();
        ToneItemDetail* detail = page->view()->detail();
        if (!detail || !detail->isVisible()) continue;  // the narrow window shows it as a sheet
        detail->startRenaming();
        QLineEdit* name = detail->nameField();
        ASSERT_NE(name, nullptr);
        name->selectAll();
        // Types 130 characters one key at a time over the selected name. The field has to stop at
        // 120, so the last 10 are lost.
        QTest::keyClicks(name, QString(130, QLatin1Char('a')));
        EXPECT_EQ(name->text().size(), 120);
        page.reset();
        testing::spinEventLoop();
    }
}

TEST_F(ToneLibraryScreenTest, TheListNeverScrollsSidewaysAsTheWindowChangesSize) {
    // Marked rows, enough of them that the list scrolls down, with names longer than a narrow list.
    const ToneLibraryItem altered = pageItem(ToneFileKind::impulseResponse, "V30 alterado");
    std::vector<ToneLibraryItem> items{altered};
    for (int i = 0; i < 16; ++i) {
        items.push_back(pageItem(ToneFileKind::nam, "Modelo de amplificador com um nome muito comprido mesmo " + std::to_string(i)));
    }
    writeLibrary(items, {{altered.id, QByteArray("mudado fora")}});
    // Removes every second copy from index 1 to 15, eight in all. With the altered one, nine rows
    // have a damaged or missing copy and eight do not, so both kinds of row are measured at each
    // size.
    for (size_t i = 1; i < items.size(); i += 2) {
        ASSERT_TRUE(QFile::remove(ToneLibraryStore(root).storedFile(QString::fromStdString(items[i].storedFileName))));
    }
    const QSize smallest(kTavrixMinimumWidth, kTavrixMinimumHeight);
    openPage({1920, 1080});
    QListView* list = page->view()->list();
    // The sizes jump both ways between large and smallest, because a row width kept from a larger
    // window would show up only after shrinking.
    for (const QSize size : {QSize(1920, 1080), smallest, QSize(1920, 1080), QSize(1440, 900), smallest, QSize(1440, 900)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        page->resize(size);
        testing::spinEventLoop();
        // Asked for again after each resize, so the checks do not depend on the view keeping the
        // same list when its panes change.
        list = page->view()->list();
        ASSERT_TRUE(list->isVisible());
        // The vertical bar takes its width from the viewport, so this confirms the harder case is
        // the one being measured.
        EXPECT_TRUE(list->verticalScrollBar()->isVisible());
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        // A hidden bar alone would not prove the point, since the content could still be wider
        // than the view. A maximum of 0 means there is nothing to scroll to.
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
        // Each row spans the list's visible width, its pill and star at the right edge.
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QRect rect = list->visualRect(list->model()->index(row, 0));
            EXPECT_EQ(rect.left(), 0) << row;
            EXPECT_EQ(rect.width(), list->viewport()->width()) << row;
        }
    }
}

}  // namespace
}  // namespace tavrix
