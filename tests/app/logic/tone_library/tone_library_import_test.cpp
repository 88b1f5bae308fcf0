/*
 * Exercises importing from start to finish: preview analyses the picked paths into candidates,
 * commit stores them, and the tests then check outcomes, files on disk and the index. Every test
 * gets a freshly opened library on its own temporary folder, with analysis and conversion answered
 * by the fakes. Several tests close and reopen the library, because a lost copy or an unwritten
 * index is noticed on opening. Outcome messages are compared word for word, so changing a text in
 * the service means changing it here.
 */
#include "tone_library_fixture.h"

#include "features/tone_library/infrastructure/tone_library_store.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tavrix::tone_test {
namespace {

using Json = ToneLibraryStore::Json;

class ToneLibraryImportTest : public ToneLibraryFixture {
protected:
    // The base SetUp must come first, as openLibrary uses the root it sets. The assertion stops
    // the test body from running with a null library.
    void SetUp() override {
        ToneLibraryFixture::SetUp();
        library = openLibrary();
        ASSERT_TRUE(library);
    }
    void TearDown() override {
        // The library is null if opening failed, and a test may already have closed it.
        if (library && !library->isClosed()) closeLibrary(library);
    }

    // Puts "-" for a candidate that is free to import, so a whole preview can be compared as one
    // list.
    std::vector<std::string> reasons(const std::vector<ToneImportCandidate>& candidates) {
        std::vector<std::string> out;
        for (const auto& c : candidates) out.push_back(c.blockReason().value_or("-"));
        return out;
    }

    std::shared_ptr<ToneLibrary> library;
    // Holds the stored copies, named by id, with a JSON sidecar next to each.
    QString originals() const { return root + "/originais"; }
    // Work folder of a commit; the tests expect it to be empty again after success and failure
    // alike.
    QString staging() const { return root + "/preparo"; }
};

// Covers each reason for blocking in a single preview, then the duplicate check against an item
// already stored.
TEST_F(ToneLibraryImportTest, PreviewBlocksWhatCannotBeImported) {
    const QString a = source("a.wav", "cabinet A");
    const QString copy = source("copia de a.wav", "cabinet A");
    const QString model = source("amp.nam", "model");
    const QString text = source("notas.txt", "text");
    const QString bad = source("ruim.wav", "incompatible");
    {
        // The analyses read this table on other threads under the same mutex.
        std::lock_guard lock(tools->mutex);
        ToneAnalysis incompatible;
        incompatible.kind = ToneFileKind::impulseResponse;
        incompatible.verification = ToneVerificationLevel::structure;
        // The blocking severity is what makes the candidate incompatible; the kind itself is
        // acceptable.
        incompatible.findings.push_back({"ir_taxa", ToneFindingSeverity::blocking, "Taxa não aceita.", std::nullopt});
        tools->byName["ruim.wav"] = incompatible;
    }
    // Seven paths give six candidates. A path that does not exist still gets its own candidate
    // with a reason, rather than failing the whole preview.
    const auto candidates = preview(*library, {a, a, copy, model, text, sources + "/nao existe.wav", bad});
    ASSERT_EQ(candidates.size(), 6u);  // the same path twice is one candidate
    EXPECT_EQ(reasons(candidates),
              (std::vector<std::string>{"-", "Já está na biblioteca.", "-", "Não é um NAM nem um IR.",
                                        "O arquivo não pôde ser lido.", "Incompatível com o motor atual."}));
    // Ids are content hashes, so the second file points at the first although the library holds
    // neither yet. The earlier one in the list stays importable.
    EXPECT_EQ(candidates[1].duplicateId, candidates[0].analysis.sha256);
    EXPECT_FALSE(candidates[1].restoresCopy);

    // Once imported, the same content is a duplicate of the library's item.
    const auto outcomes = commit(*library, {candidates[0]});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].message, "Adicionado.");
    const auto again = preview(*library, {copy});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].blockReason(), "Já está na biblioteca.");
    // Committing a blocked duplicate is answered with an outcome of its own and is not an error.
    EXPECT_EQ(commit(*library, again)[0].message, "Já estava na biblioteca.");
}

// Checks the folder walk: extensions match in either case, depth does not matter, and other files
// are skipped.
TEST_F(ToneLibraryImportTest, FoldersGiveOnlyModelsAndImpulseResponsesAtAnyDepth) {
    const QString top = sources + "/pasta";
    writeAll(top + "/a.WAV", "a");
    writeAll(top + "/um/dois/tres/b.nam", "b");
    writeAll(top + "/um/dois/tres/c.wave", "c");
    writeAll(top + "/um/dois/tres/d.txt", "d");
    writeAll(top + "/um/e.json", "e");
    writeAll(top + "/um/dois/f", "f");
    // A link back to the top folder must not make the walk endless; a file link is taken.
    std::filesystem::create_directory_symlink(top.toStdString(), (top + "/um/dois/volta").toStdString());
    std::filesystem::create_symlink((sources + "/fora.wav").toStdString(), (top + "/um/link.wav").toStdString());
    // The link made just above dangles until this write creates its target, which lies outside the
    // picked folder.
    writeAll(sources + "/fora.wav", "g");
    // A file picked directly is kept whatever its extension, unlike d.txt inside the folder, so
    // the user can be told why it is refused.
    const QString loose = source("solto.xyz", "h");

    std::vector<std::pair<int, int>> progress;
    auto result = await<std::vector<ToneImportCandidate>>([&](auto done) {
        library->preview({top, loose}, std::move(done), [&](int d, int t) { progress.emplace_back(d, t); });
    });
    ASSERT_TRUE(result.ok()) << result.errorText();
    QStringList names;
    for (const auto& c : result.value()) names << QFileInfo(QString::fromStdString(c.sourcePath)).fileName();
    // Sorted because the order of the walk is not part of what is checked. The linked file appears
    // under the link's name, not its target's.
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.WAV", "b.nam", "c.wave", "link.wav", "solto.xyz"}));
    // One report per candidate; the skipped files do not count towards the total.
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress.back(), std::make_pair(5, 5));
}

// Checks the scheduling through the fakes' records: impulse responses may overlap, models may not.
TEST_F(ToneLibraryImportTest, ModelsAreAnalysedAloneAfterTheOthersFourAtATime) {
    QStringList paths;
    // The models are picked first, so finding them last in the analysis order proves that they
    // were held back.
    for (int i = 0; i < 3; ++i) paths << source(QString("m%1.nam").arg(i), QByteArray("m") + QByteArray::number(i));
    for (int i = 0; i < 9; ++i) paths << source(QString("c%1.wav").arg(i), QByteArray("c") + QByteArray::number(i));
    const auto candidates = preview(*library, paths);
    ASSERT_EQ(candidates.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(candidates[i].sourcePath, paths[i].toStdString());  // the order picked
    ASSERT_EQ(tools->analysisOrder.size(), 12u);
    // Just the extension is checked for the first nine, because analyses that overlap may start in
    // any order.
    for (size_t i = 0; i < 9; ++i) EXPECT_TRUE(QString::fromStdString(tools->analysisOrder[i]).endsWith(".wav"));
    // Models run one by one, so their exact order can be expected.
    EXPECT_EQ((std::vector<std::string>(tools->analysisOrder.begin() + 9, tools->analysisOrder.end())),
              (std::vector<std::string>{"m0.nam", "m1.nam", "m2.nam"}));
    EXPECT_LE(tools->mostRunning, 4);
    EXPECT_FALSE(tools->namBesideOther);
}

// The limit cuts the list at 5000 without an error; the remaining 1000 files get no candidate.
TEST_F(ToneLibraryImportTest, AtMost5000FilesAreTaken) {
    const QString top = sources + "/muitos";
    QDir().mkpath(top);
    for (int i = 0; i < 6000; ++i) {
        QFile f(top + QString("/ir%1.wav").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Different content in each file keeps them from being duplicates of one another.
        f.write(QByteArray::number(i));
    }
    EXPECT_EQ(preview(*library, {top}).size(), 5000u);
}

// Walks through the possible endings of a successful store: plain, renamed, nameless, similar to
// another item, and without a converted copy.
TEST_F(ToneLibraryImportTest, OutcomesOfACommit) {
    const QString ir = source("Cab V30.wav", "v30");
    const QString wave = source("Velho.wave", "velho");
    // The name is blank before the extension, which leads to the display name taken from the id
    // below.
    const QString model = source("  .nam", "modelo sem nome");
    const QString similar = source("parecido.wav", "parecido");
    const QString silent = source("mudo.wav", "mudo");
    {
        std::lock_guard lock(tools->mutex);
        ToneAnalysis withPrint;
        withPrint.kind = ToneFileKind::impulseResponse;
        withPrint.verification = ToneVerificationLevel::structure;
        // Two files with different bytes share this fingerprint, so they are separate items that
        // appear to sound alike.
        withPrint.contentFingerprint = "fp-1";
        tools->byName["Cab V30.wav"] = withPrint;
        tools->byName["parecido.wav"] = withPrint;
    }
    const auto first = import(*library, {ir, wave, model});
    ASSERT_EQ(first.size(), 3u);
    for (const auto& o : first) EXPECT_EQ(o.message, "Adicionado.") << o.sourcePath;
    const std::string waveId = *first[1].id;
    // A ".wave" source is stored under ".wav", so stored names use a single extension for impulse
    // responses.
    EXPECT_TRUE(QFileInfo::exists(originals() + "/" + QString::fromStdString(waveId) + ".wav"));
    EXPECT_EQ(library->byId(waveId)->storedFileName, waveId + ".wav");
    // With no usable name, the first 12 characters of the id are shown.
    EXPECT_EQ(library->byId(*first[2].id)->displayName, first[2].id->substr(0, 12));
    EXPECT_EQ(library->byId(*first[0].id)->displayName, "Cab V30");
    EXPECT_TRUE(library->byId(*first[0].id)->conversion.has_value());

    // The sidecar is compact, with its keys in order.
    const QByteArray sidecar = readAll(originals() + "/" + QString::fromStdString(*first[0].id) + ".json");
    const auto parsed = Json::parse(sidecar.toStdString());
    // Parsing and dumping again gives identical bytes only if the file has no extra whitespace and
    // the parser keeps the key order.
    EXPECT_EQ(QByteArray::fromStdString(parsed.dump()), sidecar);
    std::vector<std::string> keys;
    for (const auto& entry : parsed.items()) keys.push_back(entry.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "storedFileName", "originalFileName", "sourcePath", "importedAt"}));
    EXPECT_EQ(parsed["sourcePath"], ir.toStdString());
    EXPECT_EQ(parsed["importedAt"], library->byId(*first[0].id)->importedAt.toIso());

    // Imported in a later commit, so the comparison is with an item already in the library.
    const auto second = import(*library, {similar});
    EXPECT_EQ(second[0].message, "Adicionado. Atenção: parece ter o mesmo som de outro item da biblioteca.");

    // A refused conversion does not undo the import: the original is kept as an item, but without
    // a conversion.
    tools->convert = FakeTools::Convert::none;
    const auto third = import(*library, {silent});
    EXPECT_EQ(third[0].status, ToneImportStatus::imported);
    EXPECT_EQ(third[0].message,
              "Guardado, mas a cópia para o motor não pôde ser feita: este IR não pode ser usado no som.");
    EXPECT_FALSE(library->byId(*third[0].id)->conversion.has_value());
    EXPECT_TRUE(filesIn(staging()).isEmpty());

    // What the index holds after the commits is what the library holds.
    const auto index = Json::parse(readAll(root + "/library.json").toStdString());
    // Three items from the first commit, plus the similar one and the silent one.
    EXPECT_EQ(index["items"].size(), 5u);
}

// Commits the same preview twice, so the flag is the single difference between refusal and import.
TEST_F(ToneLibraryImportTest, IncompatibleFilesOnlyWhenAllowed) {
    const QString bad = source("ruim.nam", "ruim");
    {
        std::lock_guard lock(tools->mutex);
        ToneAnalysis incompatible;
        incompatible.kind = ToneFileKind::nam;
        incompatible.verification = ToneVerificationLevel::structure;
        incompatible.findings.push_back({"nam_arq", ToneFindingSeverity::blocking, "Arquitetura.", std::nullopt});
        tools->byName["ruim.nam"] = incompatible;
    }
    const auto candidates = preview(*library, {bad});
    const auto refused = commit(*library, candidates);
    EXPECT_EQ(refused[0].status, ToneImportStatus::rejected);
    EXPECT_EQ(refused[0].message, "Incompatível com o motor atual (não foi adicionado).");
    // A rejected file gets no id, so callers must test it before dereferencing.
    EXPECT_FALSE(refused[0].id.has_value());
    const auto allowed = commit(*library, candidates, true);
    EXPECT_EQ(allowed[0].status, ToneImportStatus::imported);
}

// Commit has to compare the file with the hash taken at preview time; otherwise the item would be
// stored under an id that does not match its content.
TEST_F(ToneLibraryImportTest, AFileChangedAfterThePreviewLeavesNothing) {
    const QString path = source("a.nam", "antes");
    const auto candidates = preview(*library, {path});
    writeAll(path, "depois");
    const auto outcomes = commit(*library, candidates);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, ToneImportStatus::failed);
    EXPECT_EQ(outcomes[0].message, "O arquivo mudou depois da análise. Analise de novo antes de adicionar.");
    EXPECT_TRUE(filesIn(staging()).isEmpty());
    EXPECT_TRUE(filesIn(originals()).isEmpty());
    // No index exists even though the library was opened, so neither opening an empty library nor
    // a failed commit writes one.
    EXPECT_FALSE(QFileInfo::exists(root + "/library.json"));
}

// Provokes a real error from the system instead of a faked one, to check that its reason reaches
// the message.
TEST_F(ToneLibraryImportTest, AFileSystemErrorNamesTheSystemsReason) {
    const QString path = source("a.nam", "modelo");
    const auto candidates = preview(*library, {path});
    // originais cannot take files (a plain file stands in its place).
    ASSERT_TRUE(QDir(originals()).removeRecursively());
    writeAll(originals(), "not a folder");
    const auto outcomes = commit(*library, candidates);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, ToneImportStatus::failed);
    // Using a path below a plain file fails with ENOTDIR. The text comes from strerror at run
    // time, so it follows the platform's wording.
    EXPECT_EQ(outcomes[0].message,
              std::string("Não foi possível copiar (") + std::strerror(ENOTDIR) + "). O arquivo original não foi alterado.");
    EXPECT_TRUE(filesIn(staging()).isEmpty());
    // The message promises that the original was left alone, and this holds it to that.
    EXPECT_EQ(readAll(path), "modelo");
}

// Loses the stored copy, imports the same source again, and expects the old item to be repaired
// rather than replaced.
TEST_F(ToneLibraryImportTest, ARestoredCopyKeepsWhatTheUserGaveTheItem) {
    const QString path = source("amp.nam", "modelo");
    const std::string id = *import(*library, {path})[0].id;
    // Each change is awaited before the next one starts, so all four are done before the library
    // is closed.
    await<ToneLibraryItem>([&](auto done) { library->rename(id, "Meu Amp", std::move(done)); });
    await<ToneLibraryItem>([&](auto done) { library->setTags(id, {"Metal"}, std::move(done)); });
    await<ToneLibraryItem>([&](auto done) { library->addToCollection(id, "Show", std::move(done)); });
    await<ToneLibraryItem>([&](auto done) { library->setFavorite(id, true, std::move(done)); });
    closeLibrary(library);
    // Removed while closed, so that the next opening finds the item without its file.
    ASSERT_TRUE(QFile::remove(originals() + "/" + QString::fromStdString(id) + ".nam"));

    library = openLibrary();
    ASSERT_TRUE(library);
    EXPECT_EQ(library->byId(id)->fileStatus, ToneItemFileStatus::missing);
    const auto candidates = preview(*library, {path});
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_TRUE(candidates[0].restoresCopy);
    // The content is already known by its id, yet a lost copy lifts the usual block on duplicates.
    EXPECT_FALSE(candidates[0].blockReason());
    const auto outcomes = commit(*library, candidates);
    EXPECT_EQ(outcomes[0].message, "Cópia restaurada (nome, tags e favoritos mantidos).");
    const auto item = library->byId(id);
    EXPECT_EQ(item->fileStatus, ToneItemFileStatus::ok);
    EXPECT_EQ(item->displayName, "Meu Amp");
    EXPECT_EQ(item->tags, std::vector<std::string>{"Metal"});
    EXPECT_EQ(item->collections, std::vector<std::string>{"Show"});
    EXPECT_TRUE(item->favorite);
    EXPECT_EQ(readAll(originals() + "/" + QString::fromStdString(id) + ".nam"), "modelo");
}

// Counts index writes: 30 imports give one save after 25 and one at the end for the other 5.
TEST_F(ToneLibraryImportTest, TheIndexIsSavedEvery25ImportsAndAtTheEnd) {
    QStringList files;
    for (int i = 0; i < 30; ++i) files << source(QString("m%1.nam").arg(i), QByteArray("modelo ") + QByteArray::number(i));
    std::atomic<int> saves{0};
    library->setSaveStepObserver([&](ToneIndexSaveStep step) {
        // A save goes through several steps; counting one of them counts each save once.
        if (step == ToneIndexSaveStep::temporaryWritten) ++saves;
    });
    std::vector<std::pair<int, int>> progress;
    auto result = await<std::vector<ToneImportOutcome>>([&](auto done) {
        // The inner preview runs its own event loop to the end while the arguments are evaluated,
        // so commit starts with finished candidates.
        library->commit(preview(*library, files), false, std::move(done),
                        [&](int d, int t) { progress.emplace_back(d, t); });
    });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(saves, 2);
    ASSERT_EQ(progress.size(), 30u);
    // Progress is reported after a file is done, so it starts at 1 and not at 0.
    EXPECT_EQ(progress.front(), std::make_pair(1, 30));
    EXPECT_EQ(progress.back(), std::make_pair(30, 30));

    saves = 0;
    // Duplicates still get one outcome each, but nothing changes, so the index is not written
    // again. The same goes for an empty commit.
    EXPECT_EQ(commit(*library, preview(*library, files)).size(), 30u);  // only duplicates
    EXPECT_EQ(commit(*library, {}).size(), 0u);
    EXPECT_EQ(saves, 0);
}

// Shows that the sidecars are enough to recover items the index does not know about.
TEST_F(ToneLibraryImportTest, AnImportCutShortIsRebuiltAtTheNextOpening) {
    const QString path = source("Lead.nam", "lead");
    // The process dies before the index is written: the stored copy and its sidecar are there.
    library->setSaveStepObserver([](ToneIndexSaveStep) { throw std::runtime_error("killed"); });
    auto result = await<std::vector<ToneImportOutcome>>(
        [&](auto done) { library->commit(preview(*library, {path}), false, std::move(done)); });
    EXPECT_EQ(result.errorText(), "killed");
    // The observer is removed first so that closing cannot run into it.
    library->setSaveStepObserver({});
    closeLibrary(library);
    EXPECT_FALSE(QFileInfo::exists(root + "/library.json"));

    library = openLibrary();
    ASSERT_TRUE(library);
    // The single item is rebuilt from its stored copy and sidecar, which supply the original name
    // and source path checked below.
    EXPECT_EQ(library->openReport().rebuilt, 1);
    const auto items = library->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].displayName, "Lead");
    EXPECT_EQ(items[0].sourcePath, path.toStdString());
    // Opening writes the index after a rebuild.
    EXPECT_TRUE(QFileInfo::exists(root + "/library.json"));
}

}  // namespace
}  // namespace tavrix::tone_test
