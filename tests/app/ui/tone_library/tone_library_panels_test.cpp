// The import panel, the item detail and the A/B panel of the tone library page, driven through the
// page's controller over a real library in a temporary folder.
#include "design_system/tavrix_accessible.h"
#include "features/tone_library/presentation/tone_ab_panel.h"
#include "features/tone_library/presentation/tone_import_panel.h"
#include "features/tone_library/presentation/tone_item_detail.h"
#include "design_system/tavrix_long_text.h"
#include "support/clipped_text.h"
#include "support/open_list.h"
#include "tone_page_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <algorithm>

namespace tavrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tone_page_test::pageItem;

// Drives the import panel, the item detail and the A/B panel, and checks what they show, what they
// save and where the focus ends. A test writes its library to disk first, then opens the page,
// acts through the controller or with sent keys and clicks, and lets the event loop run before it
// reads the widgets back. Helpers turn a widget tree into strings: one flat list for finding a
// text, one in layout order for comparing two details. Results that take longer are awaited with
// waitUntil. Tests that play a sound prepare the engine bridge first.
QStringList panelTexts(QWidget* root) {
    QStringList out;
    // A null root gives an empty list, so a check for a present text fails with its message
    // instead of crashing.
    if (!root) return out;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        // isVisibleTo asks only about what lies between the widget and the root, so the texts are
        // found even when the root itself is not on screen.
        if (l->isVisibleTo(root)) out << l->text();
    }
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        // A button gives two entries, its text and its accessible name. One that uses the same
        // words for both is therefore counted twice, which matters where a test counts entries.
        if (b->isVisibleTo(root)) out << b->text() << b->accessibleName();
    }
    return out;
}

// The match is exact, on the text or on the accessible name, and hidden buttons are passed over.
// With several matches the first in child order wins; with none the result is null.
QAbstractButton* panelButton(QWidget* root, const QString& text) {
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if ((b->text() == text || b->accessibleName() == text) && b->isVisibleTo(root)) return b;
    }
    return nullptr;
}

// What the detail shows, widget by widget in the order its layouts place them: kind, names, texts,
// look, state.
void panelDetailWalk(const QLayout* layout, const QWidget* page, QStringList& out);

// Writes one line for the widget, then goes down into its layout through panelDetailWalk, which
// calls back here for each widget it meets. A hidden widget ends its branch: neither it nor
// anything under it reaches the list. Children that sit in no layout are not reached either.
void panelDetailDescribe(QWidget* w, const QWidget* page, QStringList& out) {
    if (!w->isVisibleTo(page)) return;
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    else if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) text = p->toPlainText();
    else if (auto* t = qobject_cast<QTextEdit*>(w)) text = t->toPlainText();
    // Empty fields keep their place between the bars, so a text that moves from the tool tip to
    // the description still makes a different line. A widget of none of the classes above has an
    // empty text but is listed all the same, with its class, names and state.
    out << QStringList{QString::fromLatin1(w->metaObject()->className()), w->objectName(), w->accessibleName(),
                       w->accessibleDescription(), text, w->toolTip(), w->styleSheet(),
                       w->isEnabled() ? QStringLiteral("on") : QStringLiteral("off")}
               .join(QLatin1Char('|'));
    if (w->layout()) panelDetailWalk(w->layout(), page, out);
}

// Spacers are neither widget nor layout and are skipped, so two details that differ only in their
// spacing compare as equal.
void panelDetailWalk(const QLayout* layout, const QWidget* page, QStringList& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) panelDetailDescribe(w, page, out);
        else if (const QLayout* inner = item->layout()) panelDetailWalk(inner, page, out);
    }
}

// Starts from the scrolled widget and not from the scroll area, which keeps the scroll bars out:
// they depend on the pane's size, not on the item.
QStringList panelDetailContents(ToneItemDetail* detail) {
    QStringList out;
    panelDetailWalk(detail->widget()->layout(), detail->widget(), out);
    return out;
}

// An analysis with one blocking finding. Put into the fixture's analyses under a file name, it
// makes that file's row incompatible in the choice view, and the finding's message is the text
// shown there.
ToneAnalysis panelIncompatible(ToneFileKind kind) {
    ToneAnalysis a;
    a.kind = kind;
    a.verification = ToneVerificationLevel::structure;
    a.findings.push_back({"taxa", ToneFindingSeverity::blocking, "Taxa de 96 kHz não toca no motor.", std::nullopt});
    return a;
}

// Adds to the page fixture the files that an import reads and the steps that bring the page to the
// choice view.
class ToneLibraryPanelsTest : public tone_page_test::TonePageFixture {
protected:
    // Creates the file under the test's temporary folder and returns its full path. Opening for
    // writing empties an existing file, so using a name again replaces its bytes. The local QFile
    // closes on return, which puts the bytes on disk before an import reads them.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString folder = dir.path() + QStringLiteral("/lote");
        QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/") + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    // Imports the paths up to the choice view.
    ToneImportPanel* preview(const QStringList& paths) {
        // The analysis goes on after startImport returns, so the session's phase is polled until
        // the choice is ready. One more turn of the loop then lets the page put up its panel. The
        // panel belongs to the page, which gives null again once the import is closed.
        controller().startImport(paths);
        waitUntil([&] { return controller().importSession() && controller().importSession()->phase == ToneImportPhase::preview; });
        testing::spinEventLoop();
        return page->view()->importPanel();
    }
};

TEST_F(ToneLibraryPanelsTest, TheChoiceViewAcrossItsCases) {
    // Files are matched with the library by their bytes, not by name or kind: e.wav and f.wav
    // below hold "Plexi-bytes" and are both reported as this item, although it is a NAM model.
    writeLibrary({pageItem(ToneFileKind::nam, "Plexi")});
    openPage();
    (*analyses)["a.nam"] = panelIncompatible(ToneFileKind::nam);
    (*analyses)["b.nam"] = panelIncompatible(ToneFileKind::nam);
    // The files are written while this table is built, before the first case runs, and a case
    // imports only its own paths. In the repeated batch c.wav and d.wav hold the same bytes: one
    // stays ready, the other is marked as repeated, so the button offers 1. With everything
    // blocked or already known it offers 0 and is disabled.
    const struct {
        const char* name;
        QStringList paths;
        std::vector<const char*> present;
        std::vector<const char*> absent;
        bool addEnabled;
    } cases[] = {
        {"empty folder", {dir.path() + QStringLiteral("/vazia")},
         {"0 prontos", "Nenhum arquivo .nam ou .wav encontrado.", "Adicionar 0"},
         {"Marcar todos os que podem entrar", "Guardar também os incompatíveis (ficam na biblioteca, sem uso no som)"}, false},
        {"all blocked", {file("a.nam", "a"), file("b.nam", "b")},
         {"2 incompatíveis", "Guardar também os incompatíveis (ficam na biblioteca, sem uso no som)", "Adicionar 0",
          "Taxa de 96 kHz não toca no motor."},
         {"Marcar todos os que podem entrar"}, false},
        // The chips count what the rows say: a file given twice is not in the library.
        {"repeated in the batch", {file("c.wav", "same"), file("d.wav", "same")},
         {"1 pronto", "Repetido neste lote", "Marcar todos os que podem entrar", "Adicionar 1"}, {"1 já na biblioteca"}, true},
        {"in the library, given twice", {file("e.wav", "Plexi-bytes"), file("f.wav", "Plexi-bytes")},
         {"0 prontos", "2 já na biblioteca", "Já está na biblioteca como \"Plexi\"", "Adicionar 0"},
         {"Repetido neste lote", "Marcar todos os que podem entrar"}, false},
    };
    // The folder has to exist, so that the message comes from finding nothing in it and not from a
    // missing path.
    QDir().mkpath(dir.path() + QStringLiteral("/vazia"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToneImportPanel* panel = preview(c.paths);
        ASSERT_NE(panel, nullptr);
        // Texts are compared as whole entries, not as parts: "Adicionar 1" would not be satisfied
        // by "Adicionar 10".
        const QStringList texts = panelTexts(panel->card());
        for (const char* t : c.present) EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
        for (const char* t : c.absent) EXPECT_FALSE(texts.contains(QString::fromUtf8(t))) << t;
        auto* add = panel->card()->findChild<QPushButton*>(QStringLiteral("toneImportAdd"));
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add->isEnabled(), c.addEnabled);
        // The cases share one page, so each import is closed before the next starts. The null
        // check makes sure that no case can read the panel of the one before.
        controller().closeImport();
        testing::spinEventLoop();
        EXPECT_EQ(page->view()->importPanel(), nullptr);
    }
}

TEST_F(ToneLibraryPanelsTest, IncompatibleFilesCanBeKeptAndRowsStayOpenWhileTicking) {
    writeLibrary({pageItem(ToneFileKind::nam, "Plexi")});
    openPage();
    (*analyses)["a.nam"] = panelIncompatible(ToneFileKind::nam);
    (*analyses)["b.nam"] = panelIncompatible(ToneFileKind::nam);
    // The rows follow the order of the paths: a.nam is row 0, b.nam row 1 and c.wav row 2. The
    // pairs expected below are in that order too.
    ToneImportPanel* panel = preview({file("a.nam", "a"), file("b.nam", "b"), file("c.wav", "c")});
    // Lets the panel catch up, then looks the boxes up again on each call, so the test does not
    // depend on the same box objects surviving a change. The prefix picks the boxes of the rows
    // and leaves out the one that allows incompatible files.
    auto boxes = [&] {
        testing::spinEventLoop();
        std::vector<std::pair<bool, bool>> out;  // enabled, ticked
        for (QCheckBox* box : panel->card()->findChildren<QCheckBox*>()) {
            if (box->accessibleName().startsWith(QStringLiteral("Incluir "))) out.emplace_back(box->isEnabled(), box->isChecked());
        }
        return out;
    };
    EXPECT_THAT(boxes(), ElementsAre(std::pair{false, false}, std::pair{false, false}, std::pair{true, true}));
    // Row 0 is opened before anything is ticked, so finding it still expanded at the end shows
    // that it survived both clicks.
    panel->toggleExpanded(0);
    panel->card()->findChild<QCheckBox*>(QStringLiteral("toneImportIncompatible"))->click();
    // Allowing incompatible files unlocks their boxes but ticks none: rows 0 and 1 go from (false,
    // false) to (true, false), and the user still has to choose each one. The playable row is not
    // touched.
    EXPECT_THAT(boxes(), ElementsAre(std::pair{true, false}, std::pair{true, false}, std::pair{true, true}));
    for (QCheckBox* box : panel->card()->findChildren<QCheckBox*>()) {
        if (box->accessibleName() == QStringLiteral("Incluir a.nam")) box->click();
    }
    EXPECT_THAT(boxes(), ElementsAre(std::pair{true, true}, std::pair{true, false}, std::pair{true, true}));
    EXPECT_THAT(panel->expanded(), ElementsAre(0u));
    // Saving a picture does not create its folder, so the folder is made first.
    QDir().mkpath(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
    EXPECT_TRUE(page->grab().save(QStringLiteral(TAVRIX_SCREENSHOT_DIR "/tone_library_import.png")));
    auto* path = panel->card()->findChild<QLabel*>(QStringLiteral("toneCandidatePath"));
    ASSERT_NE(path, nullptr);
    // The path can hold break marks that let it wrap, and these are taken out before its end is
    // compared.
    EXPECT_TRUE(tavrixUnbroken(path->text()).endsWith(QStringLiteral("a.nam")));
}

TEST_F(ToneLibraryPanelsTest, UseInTheSoundBoxesFollowTheReadyRules) {
    // Each of the other three items departs from this one in a single point: no conversion, a
    // check of the structure only, or a capture without a cabinet. The first two make an item
    // unusable, while the last only adds a hint and stays ready.
    ToneLibraryItem ready = pageItem(ToneFileKind::impulseResponse, "Pronto");
    ToneLibraryItem unconverted = pageItem(ToneFileKind::impulseResponse, "Sem copia");
    unconverted.conversion.reset();
    ToneLibraryItem structure = pageItem(ToneFileKind::nam, "Estrutura");
    structure.analysis.verification = ToneVerificationLevel::structure;
    ToneLibraryItem amp = pageItem(ToneFileKind::nam, "Amp");
    amp.analysis.nam->includesCabinet = false;
    writeLibrary({ready, unconverted, structure, amp});
    *convertFails = true;  // the opening tries the missing engine copy again
    // The conversion has to be failing before the page opens. If the new try succeeded, the item
    // without a copy would turn out ready and its case would test nothing.
    openPage();
    const struct {
        const ToneLibraryItem* item;
        bool ready;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    } cases[] = {
        {&ready, true,
         {"Pronto para tocar. No LIVE: Setup > Gabinete > MINHA BIBLIOTECA.", "· Mono, float 32 bits, 48 kHz.",
          "· Nível igualado aos gabinetes da TAVRIX (+1,5 dB).", "Ouvir agora no gabinete"},
         {}},
        {&unconverted, false, {"Sem cópia para o motor: este IR não pode ser usado no som."},
         {"· Mono, float 32 bits, 48 kHz.", "Ouvir agora no gabinete", "Cópia para o motor (o seu arquivo não muda):"}},
        {&structure, false, {"Ainda não foi testado no motor real. Use \"Analisar de novo\".", "Estrutura conferida"},
         {"Ouvir agora no amplificador"}},
        {&amp, true, {"Pronto para tocar. No LIVE: Setup > Amplifier > MINHA BIBLIOTECA.",
                      "· Captura só do amp: use com um gabinete (IR).", "Ouvir agora no amplificador", "Testado no motor real"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item->displayName);
        controller().select(c.item->id);
        testing::spinEventLoop();
        ToneItemDetail* detail = page->view()->detail();
        ASSERT_NE(detail, nullptr);
        const QStringList texts = panelTexts(detail);
        for (const char* t : c.present) EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
        for (const char* t : c.absent) EXPECT_FALSE(texts.contains(QString::fromUtf8(t))) << t;
        auto* frame = detail->findChild<QFrame*>(QStringLiteral("toneUseBox"));
        ASSERT_NE(frame, nullptr);
        // A property that was never set reads as false, so it is the two ready items that show the
        // box really carries it.
        EXPECT_EQ(frame->property("ready").toBool(), c.ready);
    }
}

TEST_F(ToneLibraryPanelsTest, TheCompareButtonNeedsASecondUsableItem) {
    ToneLibraryItem a = pageItem(ToneFileKind::nam, "A");
    ToneLibraryItem b = pageItem(ToneFileKind::nam, "B");
    ToneLibraryItem unusable = pageItem(ToneFileKind::nam, "C");
    unusable.analysis.verification = ToneVerificationLevel::structure;
    for (bool second : {false, true}) {
        SCOPED_TRACE(second);
        // The old page goes first, and the loop runs once for what it left pending. Only then is
        // the library on disk replaced, so the second round reads the new items and not those of
        // the first.
        page.reset();
        testing::spinEventLoop();
        // The unusable item is there in both rounds and has the same kind as A. The disabled
        // button of the first round thus shows that an item whose structure alone was checked does
        // not count as a partner.
        writeLibrary(second ? std::vector{a, b, unusable} : std::vector{a, unusable});
        openPage();
        controller().select(a.id);
        testing::spinEventLoop();
        auto* compare = page->view()->detail()->findChild<QPushButton*>(QStringLiteral("toneCompareButton"));
        ASSERT_NE(compare, nullptr);
        EXPECT_EQ(compare->accessibleName(), second ? QStringLiteral("Comparar A/B com nível igualado")
                                                    : QStringLiteral("Comparar A/B (sem outro item para comparar)"));
        EXPECT_EQ(compare->isEnabled(), second);
        EXPECT_EQ(compare->toolTip(), second ? QString() : QStringLiteral("Importe outro item do mesmo tipo para comparar."));
        // For an item that cannot be used itself the button is missing, not disabled, even in the
        // round where two usable items exist.
        controller().select(unusable.id);
        testing::spinEventLoop();
        EXPECT_EQ(page->view()->detail()->findChild<QPushButton*>(QStringLiteral("toneCompareButton")), nullptr);
    }
}

// A player reading the detail presses an action from the keyboard: the detail stays where it was
// scrolled to, and the focus stays on the pressed button (the A/B panel takes it for its keys).
TEST_F(ToneLibraryPanelsTest, TheDetailKeepsItsPlaceAcrossItsActions) {
    const ToneLibraryItem amp = pageItem(ToneFileKind::nam, "Amp A");
    const ToneLibraryItem other = pageItem(ToneFileKind::nam, "Amp B");
    const ToneLibraryItem cab = pageItem(ToneFileKind::impulseResponse, "Cab C");
    writeLibrary({amp, other, cab});
    // The window is small so that the detail is taller than its pane. Without a scrolled position
    // there would be nothing to keep, and the check on "scrolled" stops the test in that case.
    openPage({1024, 640});
    container->read(tavrixEngineBridgeProvider)->prepare();
    recorder.setNamUserModelFailed(false);
    QLabel* snack = page->view()->snack();
    const struct {
        const ToneLibraryItem* item;
        const char* action;
        bool comparing;
    } cases[] = {
        {&amp, "Ouvir agora no amplificador", false},
        {&cab, "Ouvir agora no gabinete", false},
        {&amp, "Comparar A/B com nível igualado", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        controller().select(c.item->id);
        testing::spinEventLoop();
        ToneItemDetail* detail = page->view()->detail();
        ASSERT_NE(detail, nullptr);
        // The action may replace the buttons of the detail. A QPointer turns null if its button is
        // deleted, and after the press the focused button is therefore recognised by its
        // accessible name and not by its address.
        QPointer<QAbstractButton> button = panelButton(detail, QString::fromUtf8(c.action));
        ASSERT_NE(button, nullptr);
        // Brings the button to 8 pixels below the top of the pane. The bar limits the value to its
        // range: a button at 300 asks for 292, but gets 250 if the range ends there. For this
        // reason the position is read back, and the value read is the one that must be kept.
        detail->verticalScrollBar()->setValue(button->mapTo(detail->widget(), QPoint(0, 0)).y() - 8);
        testing::spinEventLoop();
        const int scrolled = detail->verticalScrollBar()->value();
        ASSERT_GT(scrolled, 0) << "the detail does not scroll at this size";
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        // The notice of the case before may still be showing. Its text is remembered so that the
        // wait below ends on a new notice and not on the old one; a hidden notice counts as empty.
        const QString before = snack->isVisible() ? snack->text() : QString();
        QTest::keyClick(button, Qt::Key_Space);
        // The two kinds of action end differently: a comparison is there when its panel is, a
        // listen action when its notice appears.
        if (c.comparing)
            waitUntil([&] { return page->view()->abPanel() != nullptr; });
        else
            waitUntil([&] { return snack->isVisible() && snack->text() != before; });
        testing::spinEventLoop();
        EXPECT_EQ(page->view()->detail(), detail);
        EXPECT_EQ(detail->verticalScrollBar()->value(), scrolled);
        QWidget* focus = QApplication::focusWidget();
        if (c.comparing) {
            EXPECT_EQ(focus, page->view()->abPanel());
            controller().closeCompare();
            waitUntil([&] { return page->view()->abPanel() == nullptr; });
        } else {
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(detail->isAncestorOf(focus));
            EXPECT_EQ(focus->accessibleName(), QString::fromUtf8(c.action));
        }
    }
}

// "Tocando agora…" is read as an alert, and a screen reader hears it when it shows.
TEST_F(ToneLibraryPanelsTest, ThePlayingNowNoticeIsAnAnnouncedAlert) {
    // Named as a downloaded file is: the notice breaks the name where its line ends.
    const ToneLibraryItem amp = pageItem(ToneFileKind::nam, "Amp_" + std::string(100, 'A'));
    writeLibrary({amp});
    openPage({1024, 640});
    container->read(tavrixEngineBridgeProvider)->prepare();
    recorder.setNamUserModelFailed(false);
    std::vector<QWidget*> alerts;
    setTavrixAlertWatcher([&](QWidget* widget) { alerts.push_back(widget); });
    // The watcher refers to the local list and would stay set after the test. This object is
    // declared after the list, so it is destroyed before it and removes the watcher in time, also
    // when an ASSERT leaves the test early.
    struct Unwatch {
        ~Unwatch() { setTavrixAlertWatcher({}); }
    } unwatch;
    controller().select(amp.id);
    testing::spinEventLoop();
    QPointer<QAbstractButton> button =
        panelButton(page->view()->detail(), QString::fromUtf8("Ouvir agora no amplificador"));
    ASSERT_NE(button, nullptr);
    button->click();
    QLabel* snack = page->view()->snack();
    waitUntil([&] { return snack->isVisible(); });
    EXPECT_TRUE(snack->text().startsWith(QStringLiteral("Tocando agora"))) << snack->text().toStdString();
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(snack);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::AlertMessage);
    // The notice shows the long name with break marks in it, while a screen reader gets the text
    // without them. The next check can therefore find all of the name's 100 letters in one piece.
    EXPECT_EQ(read->text(QAccessible::Name), tavrixUnbroken(snack->text()));
    EXPECT_TRUE(read->text(QAccessible::Name).contains(QString::fromStdString(amp.displayName)));
    EXPECT_THAT(testing::clippedTexts(*page->view()), IsEmpty());
    EXPECT_LE(snack->geometry().right(), page->view()->width());
    // The list must hold the notice exactly once: a second entry would mean that it is announced
    // twice.
    EXPECT_EQ(alerts, std::vector<QWidget*>{snack});
}

// The page's detail turns from item to item; at each it shows what a detail made for that item
// alone shows, with nothing left over from the one before.
TEST_F(ToneLibraryPanelsTest, TheDetailTurnedToAnotherItemShowsWhatAFreshOneWould) {
    // Amp A fills many optional parts of the detail: favorite, tags, collection, notes, source
    // file and probe figures. Amp B sets none of these here, so a part left over from Amp A would
    // show up as a difference.
    ToneLibraryItem amp = pageItem(ToneFileKind::nam, "Amp A");
    amp.favorite = true;
    amp.tags = {"Rock"};
    amp.collections = {"Show"};
    amp.notes = "Com a Strat";
    amp.sourcePath = file("amp-a.nam", "a").toStdString();  // still there: it can be shown in its folder
    amp.analysis.nam->includesCabinet = true;
    amp.analysis.nam->metadata.modeledBy = "Estúdio Norte";
    ToneProbeMetrics probe;
    probe.realtimePercent = 7.6;
    probe.loadMs = 180;
    amp.analysis.probe = probe;
    ToneLibraryItem cab = pageItem(ToneFileKind::impulseResponse, "Cab C");
    cab.displayName = "Meu gabinete";
    cab.analysis.findings.push_back({"cauda", ToneFindingSeverity::limitation, "A cauda passa de 170 ms.", std::string("Nada.")});
    cab.analysis.pendingChecks = {"Ouça o grave."};
    const ToneLibraryItem amp2 = pageItem(ToneFileKind::nam, "Amp B");
    const ToneLibraryItem cab2 = pageItem(ToneFileKind::impulseResponse, "Cab D");
    writeLibrary({amp, cab, amp2, cab2});
    // The library finds the cabinet's copy gone when it opens.
    ASSERT_TRUE(QFile::remove(ToneLibraryStore(root).storedFile(QString::fromStdString(cab.storedFileName))));
    // The copy can be removed only after writeLibrary has made it, and must be gone before this
    // line, because it is the opening that notices the loss.
    openPage();
    ToneItemDetail* first = nullptr;
    bool turned = false;
    // How many of its files can be shown in their folder: the original when still there, the copy
    // unless gone.
    const struct {
        const ToneLibraryItem* item;
        // Amp A has both its original and its stored copy, which makes 2. Cab C has no original
        // here and its copy was removed, which makes 0. Amp B and Cab D have the copy alone, which
        // makes 1.
        int folders;
    } cases[] = {{&amp, 2}, {&cab, 0}, {&amp2, 1}, {&amp, 2}, {&cab2, 1}};
    // Amp A comes first and again after Amp B, so the same detail is compared both when parts have
    // to disappear and when they have to come back.
    for (const auto& [item, folders] : cases) {
        SCOPED_TRACE(item->displayName);
        controller().select(item->id);
        testing::spinEventLoop();
        ToneItemDetail* detail = page->view()->detail();
        ASSERT_NE(detail, nullptr);
        if (!first) first = detail;
        // The page has to keep using one detail. If it made a new one for each item, the
        // comparison with a fresh detail would say nothing about leftovers.
        EXPECT_EQ(detail, first);
        EXPECT_EQ(detail->itemId(), item->id);
        const auto selected = controller().selected();
        ASSERT_TRUE(selected);
        const auto all = controller().allItems();
        // The fresh detail has to be told whether a partner for a comparison exists. It is worked
        // out here from the library: an item of the same kind, with another id, that can be used
        // in a comparison. A wrong answer would show as a false difference in the compare button.
        const bool others = std::any_of(all.begin(), all.end(), [&](const ToneLibraryItem& i) {
            return i.kind == selected->kind && i.id != selected->id && ToneLibraryController::abUsable(i);
        });
        ToneItemDetail fresh(&controller(), *selected, nullptr, others);
        EXPECT_EQ(panelDetailContents(detail), panelDetailContents(&fresh));
        EXPECT_EQ(panelTexts(detail).count(QStringLiteral("Mostrar na pasta")), folders);  // the text; named by its box
        // Another item is read from its top (the first detail may find where its item was left).
        if (turned) {
            EXPECT_EQ(detail->verticalScrollBar()->value(), 0);
        }
        turned = true;
        // Leaves the detail at its end once the checks are done, so the 0 expected for the next
        // item is a real return to the top and not a position that never changed.
        detail->verticalScrollBar()->setValue(detail->verticalScrollBar()->maximum());
    }
}

// A note being typed when another item is chosen is saved for the item it was typed for.
TEST_F(ToneLibraryPanelsTest, NotesBeingTypedAreSavedForTheirItemWhenAnotherIsChosen) {
    const ToneLibraryItem amp = pageItem(ToneFileKind::nam, "Amp A");
    ToneLibraryItem other = pageItem(ToneFileKind::nam, "Amp B");
    other.notes = "Limpo";
    writeLibrary({amp, other});
    openPage();
    controller().select(amp.id);
    testing::spinEventLoop();
    ToneItemDetail* detail = page->view()->detail();
    ASSERT_NE(detail, nullptr);
    // The field has the focus and keeps it while the text is set, as when a note is half typed.
    // Neither Enter nor a click elsewhere follows: choosing the other item is the only thing that
    // can cause the save.
    detail->notesField()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(detail->notesField()->hasFocus());
    detail->notesField()->setPlainText(QStringLiteral("Solo no captador da ponte"));
    controller().select(other.id);
    // The save may finish after select returns, so the library is asked until it has the note. The
    // lookup goes by the first item's id, and a missing item or a missing note keeps the wait
    // going just as another text does.
    waitUntil([&] {
        const auto saved = controller().library()->byId(amp.id);
        return saved && saved->notes == std::optional<std::string>("Solo no captador da ponte");
    });
    testing::spinEventLoop();
    EXPECT_EQ(page->view()->detail()->notesField()->toPlainText(), QStringLiteral("Limpo"));
    // The other half of the rule: the text typed for Amp A must not end up in the item that was
    // chosen next.
    EXPECT_EQ(controller().library()->byId(other.id)->notes, std::optional<std::string>("Limpo"));
}

// A name without blanks, as file names are, breaks anywhere: the detail stays as wide as its pane,
// its buttons in the window, the name whole and named whole for screen readers.
TEST_F(ToneLibraryPanelsTest, ANameWithoutBlanksWrapsAndKeepsTheDetailInItsPane) {
    // The first name has underscores and digits like a real file name, while the second is 120
    // wide letters with no natural place for a break.
    const std::string names[] = {"Mesa_Rectifier_4x12_V30_SM57_CapEdge_1in_48k.wav", std::string(120, 'W')};
    std::vector<ToneLibraryItem> items;
    for (const auto& name : names) items.push_back(pageItem(ToneFileKind::impulseResponse, name));
    writeLibrary(items);
    for (const QSize size : {QSize(1024, 640), QSize(1440, 900)}) {
        openPage(size);
        for (const auto& item : items) {
            SCOPED_TRACE(item.displayName + " at " + std::to_string(size.width()));
            controller().select(item.id);
            testing::spinEventLoop();
            ToneItemDetail* detail = page->view()->detail();
            ASSERT_NE(detail, nullptr);
            auto* name = detail->findChild<QLabel*>(QStringLiteral("toneDetailName"));
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(tavrixUnbroken(name->text()), QString::fromStdString(item.displayName));
            EXPECT_EQ(name->accessibleName(), QString::fromStdString(item.displayName));
            // Content wider than the viewport would have to be scrolled sideways, with part of the
            // buttons out of sight.
            EXPECT_LE(detail->widget()->width(), detail->viewport()->width());
            const QRect window = page->rect();
            for (QAbstractButton* button : detail->findChildren<QAbstractButton*>()) {
                if (!button->isVisibleTo(detail)) continue;
                // A button's own position is relative to its parent, so it is mapped to the page
                // before the edges are compared. QRect's right() is the last pixel inside: a
                // button at 900 that is 124 wide ends at 1023, the right edge of a page 1024 wide,
                // and passes.
                const QRect at(button->mapTo(page.get(), QPoint(0, 0)), button->size());
                EXPECT_GE(at.left(), window.left()) << button->accessibleName().toStdString();
                EXPECT_LE(at.right(), window.right()) << button->accessibleName().toStdString();
            }
            for (const auto& cut : testing::clippedTexts(*detail)) ADD_FAILURE() << cut;
        }
        page.reset();
    }
}

TEST(ToneItemDetailSuggestions, AtMostEightAndNoneTheItemHasInAnyCase) {
    // The first list is what the item has, the second what can be offered. "Solo" and "limpo" drop
    // out because the item has them in another case. That leaves nine, "Crunch" and "a" to "h";
    // the first eight are kept in their order and "h" is cut.
    EXPECT_THAT(ToneItemDetail::suggestions({"solo", "Limpo"}, {"Solo", "Crunch", "limpo", "a", "b", "c", "d", "e", "f", "g", "h"}),
                ElementsAre("Crunch", "a", "b", "c", "d", "e", "f", "g"));
    EXPECT_THAT(ToneItemDetail::suggestions({}, {}), IsEmpty());
}

TEST_F(ToneLibraryPanelsTest, LabelsAndStyleSaveOnlyWhatTheRulesSay) {
    ToneLibraryItem item = pageItem(ToneFileKind::nam, "Plexi");
    item.style = "Rock";
    writeLibrary({item});
    openPage();
    controller().select(item.id);
    testing::spinEventLoop();
    ToneItemDetail* detail = page->view()->detail();
    QLabel* snack = page->view()->snack();

    detail->tagField()->setText(QStringLiteral("   "));
    // Blanks alone make no label: Enter saves nothing, and the field keeps what was typed instead
    // of being emptied. The turn of the loop gives a notice the chance to appear before its
    // absence is checked.
    QTest::keyClick(detail->tagField(), Qt::Key_Return);
    testing::spinEventLoop();
    EXPECT_EQ(detail->tagField()->text(), QStringLiteral("   "));
    EXPECT_FALSE(snack->isVisible());

    // Focus leaving an unchanged field (blanks aside) saves nothing.
    detail->styleField()->setText(QStringLiteral(" Rock "));
    // The event is sent straight to the field, so the loss of focus is tested without the field
    // holding the focus or the window being active.
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(detail->styleField(), &out);
    testing::spinEventLoop();
    EXPECT_FALSE(snack->isVisible());
    // Enter saves even unchanged.
    QTest::keyClick(detail->styleField(), Qt::Key_Return);
    waitUntil([&] { return snack->isVisible(); });
    EXPECT_EQ(snack->text(), QStringLiteral("Estilo salvo."));
}

TEST_F(ToneLibraryPanelsTest, TheComparisonPanelKeys) {
    const ToneLibraryItem a = pageItem(ToneFileKind::nam, "A");
    const ToneLibraryItem b = pageItem(ToneFileKind::nam, "B");
    writeLibrary({a, b});
    openPage();
    auto bridge = container->read(tavrixEngineBridgeProvider);
    bridge->prepare();
    recorder.setNamUserModelFailed(false);
    controller().openCompare(a);
    testing::spinEventLoop();
    ToneAbPanel* panel = page->view()->abPanel();
    ASSERT_NE(panel, nullptr);
    ToneAbSession* session = controller().abSession();
    EXPECT_TRUE(panelTexts(panel).contains(QStringLiteral("COMPARAÇÃO A/B · AMPS")));

    // Sends the press to the panel and tells whether it was taken. Qt passes an ignored key press
    // on to the parent widgets, so false means that neither the panel nor a widget above it wanted
    // the key.
    auto key = [&](Qt::Key k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(panel, &press);
        testing::spinEventLoop();
        return press.isAccepted();
    };
    EXPECT_FALSE(key(Qt::Key_B));  // no B yet: passed on
    // With no B there is nothing to swap to: the panel takes Space, but neither side plays
    // afterwards. The A key then starts side A.
    EXPECT_TRUE(key(Qt::Key_Space));
    EXPECT_EQ(session->playing(), std::nullopt);
    EXPECT_TRUE(key(Qt::Key_A));
    EXPECT_EQ(session->playing(), ToneAbSide::a);
    EXPECT_FALSE(key(Qt::Key_C));

    // The B drop-down is named by its caption, not by its placeholder, before and after a choice;
    // what it shows is its value.
    const auto readPicker = [&] { return QAccessible::queryAccessibleInterface(panel->picker()); };
    EXPECT_EQ(readPicker()->text(QAccessible::Name), QStringLiteral("B:"));
    EXPECT_EQ(readPicker()->text(QAccessible::Value), QStringLiteral("Escolha com o que comparar"));
    panel->picker()->setCurrentIndex(0);
    // Setting the index in code does not send activated, which Qt keeps for a choice made by the
    // user. The test sends it by hand with the same index, and the session's B follows from it.
    emit panel->picker()->activated(0);
    testing::spinEventLoop();
    ASSERT_TRUE(session->b());
    EXPECT_EQ(session->b()->id, b.id);
    EXPECT_EQ(readPicker()->text(QAccessible::Name), QStringLiteral("B:"));
    EXPECT_EQ(readPicker()->text(QAccessible::Description), panel->picker()->currentText());
    EXPECT_FALSE(panel->picker()->currentText().isEmpty());
    // With both sides filled Space swaps them: A was playing, so B plays now. Pressing B while B
    // plays is still taken by the panel and changes nothing.
    EXPECT_TRUE(key(Qt::Key_Space));
    EXPECT_EQ(session->playing(), ToneAbSide::b);
    EXPECT_TRUE(key(Qt::Key_B));
    EXPECT_EQ(session->playing(), ToneAbSide::b);
    EXPECT_TRUE(panel->sideButton(ToneAbSide::b)->text().contains(QStringLiteral("Tocando agora")));
    QDir().mkpath(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
    EXPECT_TRUE(page->grab().save(QStringLiteral(TAVRIX_SCREENSHOT_DIR "/tone_library_ab.png")));

    // Leaving ends the session and takes the panel away, so the "session" and "panel" pointers
    // from above are not used after this. The checks ask the controller and the page again.
    panelButton(panel, QStringLiteral("Sair (volta ao preset)"))->click();
    testing::spinEventLoop();
    EXPECT_EQ(controller().abSession(), nullptr);
    EXPECT_EQ(page->view()->abPanel(), nullptr);
    EXPECT_EQ(page->view()->snack()->text(), QStringLiteral("Comparação encerrada: o preset voltou como estava."));
}

// Escape on the comparison leaves it as its exit does, not the page under it.
TEST_F(ToneLibraryPanelsTest, EscapeLeavesTheComparisonAsItsExitDoes) {
    const ToneLibraryItem a = pageItem(ToneFileKind::nam, "A");
    writeLibrary({a, pageItem(ToneFileKind::nam, "B")});
    openPage();
    container->read(tavrixEngineBridgeProvider)->prepare();
    // No B is chosen here, so the test also shows that a comparison with only one side filled can
    // be left.
    controller().openCompare(a);
    testing::spinEventLoop();
    ToneAbPanel* panel = page->view()->abPanel();
    ASSERT_NE(panel, nullptr);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(panel, &escape);
    testing::spinEventLoop();
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_EQ(controller().abSession(), nullptr);
    EXPECT_EQ(page->view()->abPanel(), nullptr);
    EXPECT_EQ(page->view()->snack()->text(), QStringLiteral("Comparação encerrada: o preset voltou como estava."));
}

// Once B is chosen the two sides share the row: each cuts its 120-letter name with "…" to its
// width, again at every width the window takes, with the name whole in its tool tip; the open
// "B:" list stays inside the window.
TEST_F(ToneLibraryPanelsTest, TheComparisonSidesCutLongNamesToTheirWidth) {
    // Both names come to 120 letters: 4 + 116 here and 6 + 114 for B. Their different beginnings
    // let the checks notice if a side showed the other's name.
    const ToneLibraryItem a = pageItem(ToneFileKind::nam, "Amp " + std::string(116, 'W'));
    const ToneLibraryItem b = pageItem(ToneFileKind::nam, "Outro " + std::string(114, 'm'));
    writeLibrary({a, b});
    openPage({1024, 680});
    testing::placeAwayFromScreenCorner(*page);
    container->read(tavrixEngineBridgeProvider)->prepare();
    recorder.setNamUserModelFailed(false);
    controller().openCompare(a);
    testing::spinEventLoop();
    ToneAbPanel* panel = page->view()->abPanel();
    ASSERT_NE(panel, nullptr);
    panel->picker()->setCurrentIndex(0);
    emit panel->picker()->activated(0);
    testing::spinEventLoop();
    ASSERT_TRUE(controller().abSession()->b());

    const struct {
        ToneAbSide side;
        const ToneLibraryItem& item;
    } sides[] = {{ToneAbSide::a, a}, {ToneAbSide::b, b}};
    // The first width comes back at the end so that the sides grow and then shrink. A name still
    // cut for the 1440 window would be too wide on the way back to 1024.
    for (const QSize size : {QSize(1024, 680), QSize(1440, 900), QSize(1024, 680)}) {
        page->resize(size);
        testing::spinEventLoop();
        for (const auto& s : sides) {
            QPushButton* button = panel->sideButton(s.side);
            const QString name = QString::fromStdString(s.item.displayName);
            SCOPED_TRACE(std::to_string(size.width()) + " " + name.left(5).toStdString());
            // The button's text has more than one line, and only the first carries the name. It
            // starts with the side's accessible name and three blanks, then "Amp WWWW" or "Outro
            // mm", the first 8 letters of the item's name.
            const QString first = button->text().section(QLatin1Char('\n'), 0, 0);
            EXPECT_TRUE(first.startsWith(button->accessibleName() + QStringLiteral("   ") + name.left(8))) << first.toStdString();
            EXPECT_TRUE(first.endsWith(QChar(0x2026))) << first.toStdString();
            // The line has to fit between side margins of 14 pixels each: a button 400 wide leaves
            // 372 for it.
            EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(first), button->width() - 2 * 14);
            tavrix::testing::TextCutProbe probe(button->size(), true);
            // Measuring the string does not show what is painted, so the button is also drawn into
            // a probe of its own size, which reports whether a text was cut.
            button->render(&probe, QPoint(), QRegion(), QWidget::RenderFlags());
            EXPECT_FALSE(probe.cut());
            EXPECT_EQ(button->toolTip(), name);
        }
    }

    QComboBox* picker = panel->picker();
    picker->showPopup();
    testing::spinEventLoop();
    ASSERT_TRUE(picker->view()->isVisible());
    EXPECT_TRUE(testing::windowArea(*page).contains(testing::openListArea(*picker)));
    // B is the only other item, so it is entry 0 of the list. Its whole name stays within reach in
    // the entry's tool tip.
    EXPECT_EQ(picker->itemData(0, Qt::ToolTipRole).toString(), QString::fromStdString(b.displayName));
    picker->hidePopup();
}

TEST_F(ToneLibraryPanelsTest, TheComparisonPanelsControlsAreReachedByTabAndPressedByTheirKeys) {
    const ToneLibraryItem a = pageItem(ToneFileKind::nam, "A");
    const ToneLibraryItem b = pageItem(ToneFileKind::nam, "B");
    writeLibrary({a, b});
    openPage();
    page->activateWindow();
    // Keyboard focus belongs to the active window, so the test waits for the activation before it
    // relies on focusWidget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    container->read(tavrixEngineBridgeProvider)->prepare();
    recorder.setNamUserModelFailed(false);
    controller().openCompare(a);
    testing::spinEventLoop();
    ToneAbPanel* panel = page->view()->abPanel();
    ASSERT_NE(panel, nullptr);
    ToneAbSession* session = controller().abSession();
    ASSERT_EQ(QApplication::focusWidget(), panel);  // it takes the keyboard when shown
    // Side B has to be filled before the walk and the presses below, which expect its button to
    // take the focus and to play. It is set on the session directly, without going through the
    // drop-down.
    session->setB(session->candidates().at(0));
    testing::spinEventLoop();

    // Tab from the panel reaches "Sair", A, B and the drop-down, in that order.
    QAbstractButton* exit = panelButton(panel, QStringLiteral("Sair (volta ao preset)"));
    ASSERT_NE(exit, nullptr);
    const std::vector<QWidget*> expected = {exit, panel->sideButton(ToneAbSide::a), panel->sideButton(ToneAbSide::b),
                                            panel->picker()};
    std::vector<QWidget*> reached;
    // Twelve steps are more than the four controls need and leave room for other widgets on the
    // way. A control is noted at its first visit only, and others are skipped, so the result shows
    // the order of the four but not that they follow each other directly, and coming round again
    // adds nothing.
    for (int step = 0; step < 12; ++step) {
        // Tab goes to whatever has the focus at that moment, as it would from a real keyboard.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        if (std::find(expected.begin(), expected.end(), focus) != expected.end() &&
            std::find(reached.begin(), reached.end(), focus) == reached.end())
            reached.push_back(focus);
    }
    EXPECT_EQ(reached, expected);

    // Space and Enter press the focused side; a click leaves the keyboard with the panel.
    const struct {
        // The sides alternate, so from the second press on each key has to change what plays. The
        // last press leaves B playing, which makes the click on A below a real change too.
        ToneAbSide side;
        Qt::Key key;
    } presses[] = {{ToneAbSide::b, Qt::Key_Space}, {ToneAbSide::a, Qt::Key_Return}, {ToneAbSide::b, Qt::Key_Enter}};
    for (const auto& p : presses) {
        SCOPED_TRACE(std::to_string(static_cast<int>(p.key)));
        panel->sideButton(p.side)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(panel->sideButton(p.side), p.key);
        testing::spinEventLoop();
        EXPECT_EQ(session->playing(), p.side);
    }
    // The last press left the focus on a side button. It goes back to the panel first, so the
    // check after the click shows that clicking a side does not take it away.
    panel->setFocus(Qt::OtherFocusReason);
    QTest::mouseClick(panel->sideButton(ToneAbSide::a), Qt::LeftButton);
    testing::spinEventLoop();
    EXPECT_EQ(session->playing(), ToneAbSide::a);
    EXPECT_EQ(QApplication::focusWidget(), panel);
    QTest::keyClick(panel, Qt::Key_Space);  // still the panel's: A and B swap
    testing::spinEventLoop();
    EXPECT_EQ(session->playing(), ToneAbSide::b);

    exit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(exit, Qt::Key_Return);
    testing::spinEventLoop();
    EXPECT_EQ(controller().abSession(), nullptr);
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

TEST_F(ToneLibraryPanelsTest, TheSummaryCountsEachOutcomeAndConcluirEndsOnTheFirstAdded) {
    writeLibrary({pageItem(ToneFileKind::nam, "Plexi")});
    openPage();
    const QString kept = file(QStringLiteral("c.wav"), "c");
    const QString changed = file(QStringLiteral("d.wav"), "d");
    preview({kept, changed});
    // Both files are new and can be played, so they are ticked without a click and both go into
    // the commit.
    ASSERT_EQ(controller().importSession()->selected.size(), 2u);
    // Changed on disk between the analysis and the commit: that copy must not go in under the old digest.
    QFile later(changed);
    // Opening for writing empties the file, so d.wav now holds "mudou" instead of "d" and no
    // longer matches its analysed digest. It is closed before the commit so that the new bytes are
    // on disk by then.
    ASSERT_TRUE(later.open(QIODevice::WriteOnly));
    later.write("mudou");
    later.close();
    controller().commitImport();
    // The session outlives the commit with its phase at done, and the summary is read in that
    // state. It goes away only when the summary is finished with "Concluir".
    waitUntil([&] { return controller().importSession() && controller().importSession()->phase == ToneImportPhase::done; });
    testing::spinEventLoop();
    ToneImportPanel* panel = page->view()->importPanel();
    ASSERT_NE(panel, nullptr);
    const QStringList texts = panelTexts(panel->card());
    for (const char* t : {"Importação concluída", "Seus arquivos originais não foram alterados.", "1 adicionado", "1 falha",
                          "c.wav: Adicionado.", "d.wav: O arquivo mudou depois da análise. Analise de novo antes de adicionar."})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
    for (const char* t : {"A importação não terminou", "já estava", "não entr"}) {
        // These are searched for inside each text, unlike the whole entries above, so the outcomes
        // that did not happen are ruled out whatever number or words stand around them.
        for (const QString& shown : texts) EXPECT_FALSE(shown.contains(QString::fromUtf8(t))) << t;
    }

    auto* finish = panelButton(panel->card(), QStringLiteral("Concluir"));
    ASSERT_NE(finish, nullptr);
    finish->click();
    testing::spinEventLoop();
    EXPECT_EQ(page->view()->importPanel(), nullptr);
    EXPECT_FALSE(controller().importSession());
    // An imported item's id is the digest of its bytes. The digest of "c" therefore stands for
    // c.wav, the only file that was added.
    EXPECT_EQ(controller().selectedId(), tone_page_test::pageSha("c"));
}

}  // namespace
}  // namespace tavrix
