// The tone library page's state over the real library on temporary folders, with fake analysis
// and a recording rig.
#include "features/tone_library/application/tone_library_controller.h"
#include "tone_library_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using tone_test::ToneLibraryFixture;

// Records what the comparison asks of the rig and always succeeds.
class ControllerAbEngine : public ToneAbEngine {
public:
    // Answers before it returns, so a comparison moves on without the event loop. The prefix in
    // `calls` tells responses from models.
    void playIr(const std::string& id, double, std::function<void(bool)> done) override {
        calls.push_back("ir " + id);
        done(true);
    }
    void playNam(const QString& path, bool, double, std::function<void(bool)> done) override {
        calls.push_back("nam " + path.toStdString());
        done(true);
    }
    void restorePreset(std::function<void()> done) override {
        calls.push_back("restore");
        // Unlike the play calls, a restore may come without a callback.
        if (done) done();
    }
    std::vector<std::string> calls;
};

// Runs the event loop until `start` calls its `done` (at most a minute).
void controllerWait(const std::function<void(std::function<void()>)>& start) {
    bool finished = false;
    QEventLoop loop;
    start([&] {
        finished = true;
        loop.quit();
    });
    // quit() on a loop that is not running yet has no effect, so after an immediate answer exec()
    // would sit out the whole minute.
    if (!finished) {
        // The loop is the timer's context object, so a timer still pending when the loop is
        // destroyed does not fire.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_TRUE(finished) << "no answer";
}

// Runs the event loop until the controller's state is `ready` (at most a minute).
void controllerWaitUntil(ToneLibraryController& controller, const std::function<bool()>& ready) {
    // Checked first, because `changed` may have been emitted already and need not come again.
    if (ready()) return;
    QEventLoop loop;
    QObject::connect(&controller, &ToneLibraryController::changed, &loop, [&] {
        if (ready()) loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    // The loop also ends on the timer, so the state is asked again to tell the two apart.
    EXPECT_TRUE(ready()) << "not reached";
}

// Turns an operation that answers through a callback into a plain return value: empty for success,
// otherwise the error text.
std::optional<QString> controllerRun(const std::function<void(ToneLibraryController::RunDone)>& start) {
    std::optional<QString> error;
    controllerWait([&](std::function<void()> done) {
        // `done` is captured by value: it is a parameter of the outer lambda, which may have
        // returned before the answer arrives. `error` can be a reference, as controllerRun is
        // still waiting.
        start([&, done](std::optional<QString> e) {
            error = std::move(e);
            done();
        });
    });
    return error;
}

ToneAnalysis controllerBlocked(ToneFileKind kind) {
    ToneAnalysis a;
    a.kind = kind;
    a.verification = ToneVerificationLevel::structure;
    a.findings.push_back({"bad", ToneFindingSeverity::blocking, "Não toca no motor.", std::nullopt});
    return a;
}

class ToneLibraryControllerTest : public ToneLibraryFixture {
protected:
    // The controller goes before the base fixture, as its callbacks point to this object and its
    // library lies in the fixture's folder. Some tests have called dispose() already, so it runs a
    // second time here.
    void TearDown() override {
        if (controller) {
            controller->dispose();
            controller.reset();
        }
        tone_test::ToneLibraryFixture::TearDown();
    }

    // Wires a controller to the real library at `root` and to fakes for the rig, the comparison
    // engine and the file manager. The library is opened inside a callback, so collaborators() is
    // asked then and not here.
    std::unique_ptr<ToneLibraryController> make(std::string profile = "perfil-1") {
        ToneLibraryController::Collaborators c;
        c.abEngine = ab;
        c.openLibrary = [this](ToneReply<std::shared_ptr<ToneLibrary>> done) {
            ToneLibrary::open(root, collaborators(), std::move(done));
        };
        c.probeAvailable = true;
        c.engineProfileId = std::move(profile);
        // `rigAccepts` is read when the call comes, so a test can flip it on a controller that is
        // already built.
        c.useIr = [this](const std::string& id, ToneLibraryController::Answer answer) {
            usedIr.push_back(id);
            answer(rigAccepts);
        };
        c.useNam = [this](const std::string& id, ToneLibraryController::Answer answer) {
            usedNam.push_back(id);
            answer(rigAccepts);
        };
        c.revealInExplorer = [this](const QString& path) { revealed << path; };
        return std::make_unique<ToneLibraryController>(std::move(c));
    }

    // A controller over an open library.
    void openController(std::string profile = "perfil-1") {
        controller = make(std::move(profile));
        controllerWait([&](auto done) { controller->open(done); });
        ASSERT_NE(controller->library(), nullptr) << controller->openError().value_or("").toStdString();
    }

    // Imports the named files (made with distinct contents) through a library of its own.
    void seed(const QStringList& names) {
        // This library must be closed again before a controller opens the same root, since only
        // one holder gets the lock.
        auto library = openLibrary();
        QStringList paths;
        // The name followed by 64 x's: different names give different bytes, so no file is blocked
        // as a duplicate of another.
        for (const QString& name : names) paths << source(name, name.toUtf8() + QByteArray(64, 'x'));
        import(*library, paths);
        closeLibrary(library);
    }

    // Looks by display name, which after an import is the file name without its extension: a.nam
    // is found as "a". It needs an open controller and the name as it is now, so call it before a
    // rename.
    std::string idOf(const std::string& name) const {
        for (const ToneLibraryItem& item : controller->allItems()) {
            if (item.displayName == name) return item.id;
        }
        ADD_FAILURE() << "no item " << name;
        return {};
    }

    // The session's selection holds positions in `candidates`, not ids, so tests turn a file name
    // into its position instead of assuming an order. There must be an import session.
    std::size_t candidateIndex(const std::string& fileName) const {
        const auto& candidates = controller->importSession()->candidates;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (QFileInfo(QString::fromStdString(candidates[i].sourcePath)).fileName().toStdString() == fileName) return i;
        }
        ADD_FAILURE() << "no candidate " << fileName;
        return 0;
    }

    std::shared_ptr<ControllerAbEngine> ab = std::make_shared<ControllerAbEngine>();
    std::unique_ptr<ToneLibraryController> controller;
    std::vector<std::string> usedIr, usedNam;
    QStringList revealed;
    bool rigAccepts = true;
};

TEST_F(ToneLibraryControllerTest, OpeningFailuresGiveTheirTexts) {
    auto holder = openLibrary();  // another window holds the lock
    controller = make();
    // True from construction on, before open() is called.
    EXPECT_TRUE(controller->opening());
    controllerWait([&](auto done) { controller->open(done); });
    EXPECT_FALSE(controller->opening());
    EXPECT_EQ(controller->library(), nullptr);
    EXPECT_EQ(controller->openError().value_or("").toStdString(),
              "A biblioteca de timbres já está aberta em outra janela da TAVRIX.");
    closeLibrary(holder);

    // This opener fails by itself with an exception, whose text ends up in brackets in the
    // message.
    ToneLibraryController::Collaborators c;
    c.openLibrary = [](ToneReply<std::shared_ptr<ToneLibrary>> done) {
        done(ToneResult<std::shared_ptr<ToneLibrary>>::failure(std::make_exception_ptr(std::runtime_error("disco cheio"))));
    };
    ToneLibraryController broken(std::move(c));
    controllerWait([&](auto done) { broken.open(done); });
    EXPECT_EQ(broken.openError().value_or("").toStdString(), "Não foi possível abrir a biblioteca (disco cheio).");
    // With no library an operation still answers, with an error, so a caller waiting for `done` is
    // not left hanging.
    EXPECT_EQ(controllerRun([&](auto done) { broken.rename("x", "y", done); }).value_or("").toStdString(),
              "Biblioteca fechada.");
}

TEST_F(ToneLibraryControllerTest, ALibraryThatOpensAfterThePageClosedGivesItsLockBack) {
    controller = make();
    // dispose() follows open() before the event loop gets to run, yet `done` still has to be
    // called, or the wait fails.
    controllerWait([&](auto done) {
        controller->open(done);
        controller->dispose();
    });
    EXPECT_EQ(controller->library(), nullptr);
    // A second opening gets through only if the late library was closed and its lock released.
    auto again = openResult();
    ASSERT_TRUE(again.ok()) << again.errorText();
    closeLibrary(again.value());
}

TEST_F(ToneLibraryControllerTest, OutdatedItemsAreAnalysedAgainWithAToastOnlyWhenSomeWere) {
    seed({"a.nam", "b.wav"});
    // The items were stored under the fixture's earlier profile, so both count as outdated when
    // the controller opens with perfil-2.
    tools->profileId = "perfil-2";
    openController("perfil-2");
    EXPECT_EQ(controller->toast().value_or("").toStdString(),
              "2 itens analisados de novo para a versão atual do motor.");
    controllerWait([&](auto done) { controller->close(done); });  // the lock is free once this answers
    controller->dispose();
    controller.reset();
    // The first opening stored the new analyses under perfil-2, so nothing is outdated now and
    // there is no toast.
    openController("perfil-2");
    EXPECT_FALSE(controller->toast().has_value());
}

TEST_F(ToneLibraryControllerTest, ImportSessionFromPickToDone) {
    openController();
    tools->byName["x.nam"] = controllerBlocked(ToneFileKind::nam);
    const QStringList paths{source("a.nam", "model a"), source("b.wav", "ir b"), source("x.nam", "model x")};

    // An empty pick opens no session.
    controller->startImport({});
    EXPECT_FALSE(controller->importSession().has_value());

    controller->startImport(paths);
    ASSERT_TRUE(controller->importSession().has_value());
    EXPECT_EQ(controller->importSession()->phase, ToneImportPhase::analyzing);
    controller->closeImport();  // ignored while analysing
    EXPECT_TRUE(controller->importSession().has_value());
    controller->startImport({source("c.nam", "model c")});  // ignored: one session at a time
    controllerWaitUntil(*controller, [&] { return controller->importSession()->phase != ToneImportPhase::analyzing; });
    const ToneImportSession* s = &*controller->importSession();
    ASSERT_EQ(s->phase, ToneImportPhase::preview);
    ASSERT_EQ(s->candidates.size(), 3u);
    const std::size_t a = candidateIndex("a.nam"), b = candidateIndex("b.wav"), x = candidateIndex("x.nam");
    // Of the three candidates only the two without a blocking finding are picked from the start.
    EXPECT_THAT(s->selected, ::testing::UnorderedElementsAre(a, b));

    controller->toggleCandidate(x);  // not selectable yet
    EXPECT_EQ(controller->importSession()->selected.count(x), 0u);
    controller->setIncludeIncompatible(true);
    EXPECT_EQ(controller->importSession()->selected.count(x), 0u);  // turning it on picks nothing
    controller->toggleCandidate(x);
    EXPECT_EQ(controller->importSession()->selected.count(x), 1u);
    // Turning it off also drops the blocked candidate that was picked by hand.
    controller->setIncludeIncompatible(false);
    EXPECT_EQ(controller->importSession()->selected.count(x), 0u);
    controller->setAllCandidates(false);
    EXPECT_TRUE(controller->importSession()->selected.empty());
    controller->setAllCandidates(true);
    EXPECT_THAT(controller->importSession()->selected, ::testing::UnorderedElementsAre(a, b));

    controller->commitImport();
    EXPECT_EQ(controller->importSession()->phase, ToneImportPhase::committing);
    controller->closeImport();  // ignored while committing
    ASSERT_TRUE(controller->importSession().has_value());
    controllerWaitUntil(*controller, [&] { return controller->importSession()->phase == ToneImportPhase::done; });
    s = &*controller->importSession();
    EXPECT_EQ(s->phase, ToneImportPhase::done);
    ASSERT_EQ(s->outcomes.size(), 2u);
    EXPECT_EQ(s->outcomes[0].status, ToneImportStatus::imported);
    EXPECT_EQ(controller->selectedId(), s->outcomes[0].id);  // the first imported item
    EXPECT_EQ(controller->allItems().size(), 2u);
    controller->closeImport();
    EXPECT_FALSE(controller->importSession().has_value());
}

TEST_F(ToneLibraryControllerTest, ItemOperationsAndTheirToasts) {
    seed({"a.nam"});
    openController();
    const std::string id = idOf("a");

    EXPECT_EQ(controllerRun([&](auto done) { controller->rename(id, "Plexi", done); }), std::nullopt);
    EXPECT_EQ(controller->toast().value_or("").toStdString(), "Nome salvo.");
    // A favourite is saved without a message, and the toast of the rename is cleared rather than
    // left standing.
    EXPECT_EQ(controllerRun([&](auto done) { controller->setFavorite(id, true, done); }), std::nullopt);
    EXPECT_FALSE(controller->toast().has_value());
    // Two spaces count as empty. The error comes back to the caller and is shown as a toast too.
    EXPECT_EQ(controllerRun([&](auto done) { controller->rename(id, "  ", done); }).value_or("").toStdString(),
              "O nome não pode ficar vazio.");
    EXPECT_EQ(controller->toast().value_or("").toStdString(), "O nome não pode ficar vazio.");
    controllerRun([&](auto done) { controller->setNotes(id, "ao vivo", done); });
    EXPECT_EQ(controller->toast().value_or("").toStdString(), "Notas salvas.");
    controllerRun([&](auto done) { controller->setStyle(id, "blues", done); });
    EXPECT_EQ(controller->toast().value_or("").toStdString(), "Estilo salvo.");

    for (const char* tag : {"Rock", "rock"}) controllerRun([&](auto done) { controller->addTag(id, tag, done); });
    // After adding Rock and rock and removing rock, the tag left is Rock, the first spelling, as
    // checked below.
    controllerRun([&](auto done) { controller->removeTag(id, "rock", done); });
    EXPECT_THAT(controller->selected() ? controller->selected()->tags : std::vector<std::string>{},
                ::testing::IsEmpty());  // nothing selected
    controller->select(id);
    EXPECT_THAT(controller->selected()->tags, ::testing::ElementsAre("Rock"));
    // For addTag an id that is not in the library is no error: the answer is empty, as for
    // success.
    EXPECT_EQ(controllerRun([&](auto done) { controller->addTag("missing", "x", done); }), std::nullopt);

    const int before = tools->analyses;
    std::optional<QString> first, second;
    controllerWait([&](auto done) {
        // Counts the two answers and ends the wait on the second. It is shared because the
        // callbacks may outlive the lambda that creates it.
        auto both = std::make_shared<int>(0);
        controller->reanalyze(id, [&, both, done](auto e) {
            first = e;
            if (++*both == 2) done();
        });
        // Marked before the answer comes, so the second request meets an analysis in progress and
        // only one is counted below.
        EXPECT_EQ(controller->reanalyzing().count(id), 1u);
        controller->reanalyze(id, [&, both, done](auto e) {
            second = e;
            if (++*both == 2) done();
        });
    });
    EXPECT_EQ(tools->analyses - before, 1);
    EXPECT_TRUE(controller->reanalyzing().empty());
    EXPECT_EQ(controller->toast().value_or("").toStdString(), "Análise refeita.");

    // The removed item was the selected one, so the selection has to be cleared with it.
    EXPECT_EQ(controllerRun([&](auto done) { controller->remove(id, done); }), std::nullopt);
    EXPECT_EQ(controller->toast().value_or("").toStdString(),
              "Removido da biblioteca. A cópia foi para a pasta \"removidos\".");
    EXPECT_FALSE(controller->selectedId().has_value());
    EXPECT_TRUE(controller->allItems().empty());
}

TEST_F(ToneLibraryControllerTest, IntegrityCountsEveryStoredCopy) {
    QStringList names;
    for (int i = 0; i < 12; ++i) names << QStringLiteral("m%1.nam").arg(i);
    seed(names);
    openController();
    controllerWait([&](auto done) { controller->verifyIntegrity(done); });
    EXPECT_EQ(controller->toast().value_or("").toStdString(), "Todos os 12 arquivos conferidos: idênticos ao importado.");

    // Overwrites one stored copy on disk, so its contents no longer match what was imported; the
    // toast then uses the singular.
    tone_test::writeAll(controller->library()->storedPath(controller->allItems().front()), "changed");
    controllerWait([&](auto done) { controller->verifyIntegrity(done); });
    EXPECT_EQ(controller->toast().value_or("").toStdString(), "1 arquivo com problema. Veja os itens marcados.");
}

TEST_F(ToneLibraryControllerTest, PlayingNowInTheRig) {
    seed({"a.nam", "b.wav"});
    openController();
    ToneLibraryItem ir = *controller->library()->byId(idOf("b"));
    ASSERT_TRUE(ir.conversion.has_value());
    ToneLibraryItem unconverted = ir;
    unconverted.conversion.reset();
    // Without a conversion there is no engine copy to play: the rig is not asked and no message
    // appears.
    controller->useIrNow(unconverted);
    EXPECT_TRUE(usedIr.empty());
    EXPECT_FALSE(controller->toast().has_value());

    controller->useIrNow(ir);
    // The rig is given the id with lib: in front, not the bare library id.
    EXPECT_THAT(usedIr, ::testing::ElementsAre("lib:" + ir.id));
    EXPECT_EQ(controller->toast().value_or("").toStdString(),
              "Tocando agora no gabinete: b. Para guardar no preset, salve o preset no LIVE.");
    rigAccepts = false;
    controller->useIrNow(ir);
    EXPECT_EQ(controller->toast().value_or("").toStdString(),
              "O motor não carregou o IR. Abra o LIVE com a interface ligada e tente de novo.");
    controller->useNamNow(*controller->library()->byId(idOf("a")));
    EXPECT_EQ(controller->toast().value_or("").toStdString(),
              "O motor não carregou este NAM. O amp anterior continua tocando.");
    rigAccepts = true;
    controller->useNamNow(*controller->library()->byId(idOf("a")));
    EXPECT_EQ(controller->toast().value_or("").toStdString(),
              "Tocando agora no amplificador: a. Para guardar: LIVE > Setup > Amplifier > MINHA BIBLIOTECA e salve "
              "o preset.");

    controller->reveal(QStringLiteral("/tmp/x.nam"));
    EXPECT_EQ(revealed, QStringList{QStringLiteral("/tmp/x.nam")});
}

TEST_F(ToneLibraryControllerTest, ComparisonEndsWithThePresetBackAndClosingFreesTheLock) {
    seed({"a.wav", "b.wav", "c.nam"});
    openController();
    const ToneLibraryItem a = *controller->library()->byId(idOf("a"));
    EXPECT_TRUE(ToneLibraryController::abUsable(a));
    EXPECT_FALSE(ToneLibraryController::abUsable(*controller->library()->byId(idOf("c"))));  // not measured
    controller->openCompare(a);
    ToneAbSession* session = controller->abSession();
    ASSERT_NE(session, nullptr);
    // a is the item being compared and c has no measurement, which leaves b as the only one to
    // compare with.
    ASSERT_EQ(session->candidates().size(), 1u);
    EXPECT_EQ(session->candidates()[0].displayName, "b");
    int notified = 0;
    QObject::connect(controller.get(), &ToneLibraryController::changed, controller.get(), [&] { ++notified; });
    session->play(ToneAbSide::a);
    EXPECT_GT(notified, 0);  // the session's changes reach the page
    controllerWait([&](auto done) { controller->closeCompare(done); });
    EXPECT_EQ(controller->abSession(), nullptr);
    // The exact list is one play and one restore, with nothing for b, which was never played.
    EXPECT_THAT(ab->calls, ::testing::ElementsAre("ir lib:" + a.id, "restore"));
    EXPECT_EQ(controller->toast().value_or("").toStdString(), "Comparação encerrada: o preset voltou como estava.");

    // Leaving the page mid-comparison puts the rig back too, and gives the lock back.
    controller->openCompare(a);
    controller->abSession()->play(ToneAbSide::a);
    // close() has to put the preset back and release the lock; dispose() right behind it must not
    // cut that short or lose the answer.
    controllerWait([&](auto done) {
        controller->close(done);
        controller->dispose();
    });
    EXPECT_EQ(ab->calls.back(), "restore");
    auto again = openResult();
    ASSERT_TRUE(again.ok()) << again.errorText();
    closeLibrary(again.value());
}

}  // namespace
}  // namespace tavrix
