/*
 * Exercises a tone library end to end, then checks its search index against a plain scan. The
 * library tests share one library opened under a root folder: items go in through preview and
 * commit, an edit is started and its reply awaited, and the outcome is read from the reply, from
 * the library in memory or from the files on disk. Several tests alter the disk themselves,
 * closing the library first when they rewrite library.json. The search index tests at the end need
 * no library: they build a fixed list of items and compare ids, order included.
 */
#include "tone_library_fixture.h"

#include "features/tone_library/domain/tone_library_query.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>

namespace tavrix::tone_test {
namespace {

class ToneLibraryEntriesTest : public ToneLibraryFixture {
protected:
    // The base set-up must come first, since openLibrary relies on the fixture. A failed assertion
    // here skips the test body but not TearDown, so library can still be null there.
    void SetUp() override {
        ToneLibraryFixture::SetUp();
        library = openLibrary();
        ASSERT_TRUE(library);
    }
    // Tests may close the library themselves, so a closed one is left alone here. One that reopens
    // it must store the new pointer in library or close it itself.
    void TearDown() override {
        if (library && !library->isClosed()) closeLibrary(library);
    }

    // Takes one file through preview and commit and returns the new item's id, or an empty string
    // if nothing was stored. The size check is an EXPECT because ASSERT needs a function returning
    // void; the return line therefore guards against an empty result itself.
    std::string add(const QString& name, const QByteArray& bytes, bool allowIncompatible = false) {
        const auto outcomes = commit(*library, preview(*library, {source(name, bytes)}), allowIncompatible);
        EXPECT_EQ(outcomes.size(), 1u);
        return outcomes.empty() || !outcomes[0].id ? std::string() : *outcomes[0].id;
    }

    // Turns a callback-style edit into a plain result: start receives the reply callback, hands it
    // to a library method, and await returns what was answered. A refusal comes back as an error
    // in the result, so callers check errorText or value.
    ToneResult<ToneLibraryItem> edit(const std::function<void(ToneReply<ToneLibraryItem>)>& start) {
        return await<ToneLibraryItem>(start);
    }

    // Keeps the order in which search returned the items, so comparing the result checks sorting
    // as well as matching.
    std::vector<std::string> names(const ToneLibraryQuery& query) {
        std::vector<std::string> out;
        for (const auto& item : library->search(query)) out.push_back(item.displayName);
        return out;
    }

    std::shared_ptr<ToneLibrary> library;
};

TEST_F(ToneLibraryEntriesTest, SearchFoldsAccentsAndFindsKindsByTheirWords) {
    {
        // The canned analyses are keyed by source file name and have to be in place before the add
        // calls below, which are what trigger the analysis.
        std::lock_guard lock(tools->mutex);
        ToneAnalysis amp;
        amp.kind = ToneFileKind::nam;
        amp.verification = ToneVerificationLevel::engine;
        // The optional must be filled before its metadata can be reached through the arrow on the
        // next line.
        amp.nam = NamTechnicalInfo{};
        amp.nam->metadata.gearMake = "Mesa/Boogie";
        tools->byName["Café Clean.nam"] = amp;
        ToneAnalysis blocked;
        blocked.kind = ToneFileKind::impulseResponse;
        blocked.verification = ToneVerificationLevel::structure;
        // One blocking finding is enough to make the item incompatible, as the query for that
        // verdict shows further down.
        blocked.findings.push_back({"x", ToneFindingSeverity::blocking, "x", std::nullopt});
        tools->byName["Zeta.wav"] = blocked;
        ToneAnalysis unverified;
        unverified.kind = ToneFileKind::impulseResponse;
        tools->byName["Ácido Cab.wav"] = unverified;
    }
    add("Café Clean.nam", "cafe");
    add("Ácido Cab.wav", "acido");
    // The blocking finding is why this one needs allowIncompatible; without it the commit would
    // not be expected to yield an item.
    add("Zeta.wav", "zeta", true);
    const auto find = [&](const std::string& text) {
        ToneLibraryQuery query;
        query.text = text;
        return names(query);
    };
    EXPECT_EQ(find("cafe"), std::vector<std::string>{"Café Clean"});
    // Word order, repeated spaces, case and accents do not matter: both words are found in "Café
    // Clean".
    EXPECT_EQ(find("clean   CAFÉ"), std::vector<std::string>{"Café Clean"});
    EXPECT_EQ(find("boogie"), std::vector<std::string>{"Café Clean"});
    // "Zeta" has no "cab" in its name; it is found through the words that stand for its kind,
    // impulse response.
    EXPECT_EQ(find("cab"), (std::vector<std::string>{"Ácido Cab", "Zeta"}));
    EXPECT_EQ(find("amp nam"), std::vector<std::string>{"Café Clean"});
    // All the words must match the same item. Each of these two finds an item alone, but no item
    // has both.
    EXPECT_EQ(find("cafe zeta"), std::vector<std::string>{});

    ToneLibraryQuery irs;
    irs.kind = ToneFileKind::impulseResponse;
    irs.compatibilities = std::set<ToneCompatibility>{ToneCompatibility::incompatible};
    EXPECT_EQ(names(irs), std::vector<std::string>{"Zeta"});

    // Orders: by folded name, newest first, and the verdict with incompatible last.
    ToneLibraryQuery sorted;
    EXPECT_EQ(names(sorted), (std::vector<std::string>{"Ácido Cab", "Café Clean", "Zeta"}));
    sorted.sort = ToneLibrarySort::newest;
    // The items were added as Café, Ácido, Zeta, so newest first is exactly the reverse.
    EXPECT_EQ(names(sorted), (std::vector<std::string>{"Zeta", "Ácido Cab", "Café Clean"}));
    sorted.sort = ToneLibrarySort::compatibility;
    // Café was verified by the engine, Ácido has no verification set and Zeta is blocked, which
    // gives the three ranks in order.
    EXPECT_EQ(names(sorted), (std::vector<std::string>{"Café Clean", "Ácido Cab", "Zeta"}));
    EXPECT_EQ(toneText(ToneLibrarySort::newest), "ToneLibrarySort.newest");
    EXPECT_EQ(toneText(ToneFinding{"ir_longo", ToneFindingSeverity::limitation, "Longo demais.", std::nullopt}),
              "[ir_longo/limitation] Longo demais.");
}

TEST_F(ToneLibraryEntriesTest, LabelsAreCleanedAndUniqueAfterFolding) {
    const std::string id = add("a.nam", "a");
    auto tagged = edit([&](auto done) {
        // The first spelling wins: "Metal" is trimmed and kept, "metal" and "Métal" fold to the
        // same label and are dropped, as are the empty label and the one of 41 letters. Inner
        // spaces collapse, so "Doom  Metal" becomes "Doom Metal".
        library->setTags(id, {"  Metal ", "metal", "Métal", "", std::string(41, 'x'), "Doom  Metal"}, std::move(done));
    });
    EXPECT_EQ(tagged.value().tags, (std::vector<std::string>{"Metal", "Doom Metal"}));
    std::vector<std::string> many;
    // 35 labels exceed the limit of 30. The surplus is cut from the end without an error, so tag0
    // to tag29 remain.
    for (int i = 0; i < 35; ++i) many.push_back("tag" + std::to_string(i));
    auto capped = edit([&](auto done) { library->setTags(id, many, std::move(done)); });
    ASSERT_EQ(capped.value().tags.size(), 30u);
    EXPECT_EQ(capped.value().tags.back(), "tag29");

    // Collections are added one call at a time, so the duplicate check has to compare with what
    // the item already holds. "Rock" stays, its three variants add nothing, and "Blues" is
    // trimmed.
    for (const char* name : {"Rock", "rock", "ROCK", "Röck", "  Blues "}) {
        edit([&](auto done) { library->addToCollection(id, name, std::move(done)); });
    }
    EXPECT_EQ(library->byId(id)->collections, (std::vector<std::string>{"Rock", "Blues"}));
}

TEST_F(ToneLibraryEntriesTest, RemoveFromCollectionLeavesAccentedNames) {
    const std::string id = add("a.nam", "a");
    // Labels that fold alike cannot be added side by side; the index may hold them from before.
    closeLibrary(library);
    auto index = ToneLibraryStore::Json::parse(readAll(root + "/library.json").toStdString());
    index["items"][0]["collections"] = {"rock", "ROCK", "Röck"};
    index["items"][0]["tags"] = {"Metal", "metal"};
    writeAll(root + "/library.json", QByteArray::fromStdString(index.dump(1)));
    // Stored in the member again so that TearDown closes this second library.
    library = openLibrary();
    ASSERT_TRUE(library);
    // Opening does not merge labels that fold alike; both spellings survive as they were in the
    // index.
    EXPECT_EQ(library->allTags(), (std::vector<std::string>{"Metal", "metal"}));
    // Removal is stricter than adding: it trims and ignores case but respects accents. "  Rock "
    // takes out "rock" and "ROCK" and leaves "Röck", although adding "Röck" beside "Rock" would be
    // a duplicate.
    auto removed = edit([&](auto done) { library->removeFromCollection(id, "  Rock ", std::move(done)); });
    EXPECT_EQ(removed.value().collections, std::vector<std::string>{"Röck"});
}

TEST_F(ToneLibraryEntriesTest, NamesNotesAndStyles) {
    const std::string id = add("a.nam", "a");
    struct Case {
        std::string name;
        std::string stored;  // "" : refused
        std::string error;
    };
    // Covers both sides of the length limit, 120 letters accepted and 121 refused. Tabs and line
    // breaks count as spaces and collapse, while another control character such as \x01 gets the
    // name refused.
    const std::vector<Case> cases = {
        {"  Plexi   Crunch  ", "Plexi Crunch", ""},
        {"Plexi\tCrunch\nLead", "Plexi Crunch Lead", ""},
        {std::string(120, 'a'), std::string(120, 'a'), ""},
        {std::string(121, 'a'), "", "Nome longo demais (máximo 120 letras)."},
        {"   ", "", "O nome não pode ficar vazio."},
        {"Plexi\x01", "", "O nome tem caracteres inválidos."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = edit([&](auto done) { library->rename(id, c.name, std::move(done)); });
        // A refused rename must carry the exact message, and asking such a result for its value
        // throws instead of returning an item.
        if (c.stored.empty()) {
            EXPECT_EQ(result.errorText(), c.error);
            EXPECT_THROW(result.value(), ToneLibraryException);
        } else {
            EXPECT_EQ(result.value().displayName, c.stored);
            EXPECT_EQ(library->byId(id)->displayName, c.stored);
        }
    }
    const auto before = library->byId(id)->updatedAt;
    auto noted = edit([&](auto done) { library->setNotes(id, "  Bom para solo ", std::move(done)); });
    EXPECT_EQ(noted.value().notes, "Bom para solo");
    // Greater or equal, because two edits can fall on the same clock reading.
    EXPECT_GE(noted.value().updatedAt.microsSinceEpoch, before.microsSinceEpoch);
    // Notes made of spaces alone are stored as no notes at all, not as an empty string.
    auto cleared = edit([&](auto done) { library->setNotes(id, "   ", std::move(done)); });
    EXPECT_FALSE(cleared.value().notes.has_value());
    auto styled = edit([&](auto done) { library->setStyle(id, " Blues ", std::move(done)); });
    EXPECT_EQ(styled.value().style, "Blues");
    EXPECT_EQ(library->allStyles(), std::vector<std::string>{"Blues"});

    const std::string unknown(64, 'e');
    // Wrapping the calls in one function type lets four different edits share a single check: an
    // id that no item has is answered with an error, whatever the edit.
    for (auto start : std::vector<std::function<void(ToneReply<ToneLibraryItem>)>>{
             [&](auto done) { library->setFavorite(unknown, true, std::move(done)); },
             [&](auto done) { library->rename(unknown, "x", std::move(done)); },
             [&](auto done) { library->setTags(unknown, {}, std::move(done)); },
             [&](auto done) { library->reanalyze(unknown, std::move(done)); }}) {
        EXPECT_EQ(edit(start).errorText(), "Item não encontrado.");
    }
    // Checked apart from the loop because remove answers with ToneNothing, not with an item.
    EXPECT_EQ(await<ToneNothing>([&](auto done) { library->remove(unknown, std::move(done)); }).errorText(),
              "Item não encontrado.");
}

TEST_F(ToneLibraryEntriesTest, AnEditWhoseSaveFailsChangesNothing) {
    const std::string id = add("a.nam", "a");
    const QByteArray index = readAll(root + "/library.json");
    // The observer throws whichever step it is called for, so the save breaks off at the first
    // step reported. The exception's path and message come back joined as the error text.
    library->setSaveStepObserver([](ToneIndexSaveStep) { throw ToneFileSystemException("library.json", "disk full"); });
    auto failed = edit([&](auto done) { library->rename(id, "Outro", std::move(done)); });
    EXPECT_EQ(failed.errorText(), "library.json: disk full");
    // The new name must not remain in memory when it could not be saved, or the library and its
    // index would disagree. The file is compared byte for byte for the same reason.
    EXPECT_EQ(library->byId(id)->displayName, "a");
    EXPECT_EQ(readAll(root + "/library.json"), index);
    // An empty function takes the observer away. The same rename then succeeds, so the earlier
    // failure left the library usable.
    library->setSaveStepObserver({});
    EXPECT_EQ(edit([&](auto done) { library->rename(id, "Outro", std::move(done)); }).value().displayName, "Outro");
}

TEST_F(ToneLibraryEntriesTest, RemovingAnImpulseResponseMovesItsThreeFiles) {
    const std::string id = add("cab.wav", "cab");
    const std::string other = add("amp.nam", "amp");
    // Without a conversion there would be no file under convertidos, and the count of three below
    // would not hold.
    ASSERT_TRUE(library->byId(id)->conversion);
    auto removed = await<ToneNothing>([&](auto done) { library->remove(id, std::move(done)); });
    ASSERT_TRUE(removed.ok()) << removed.errorText();
    EXPECT_FALSE(library->byId(id));
    const QStringList moved = filesIn(root + "/removidos");
    ASSERT_EQ(moved.size(), 3);
    // The stamp is read from the first name and then expected in all three, so one removal has to
    // use a single stamp for its files.
    const QString stamp = moved[0].left(14);
    EXPECT_TRUE(QRegularExpression("^\\d{14}$").match(stamp).hasMatch()) << stamp.toStdString();
    const QString idText = QString::fromStdString(id);
    // Moved names are made of stamp, former folder and former file name, which keeps files from
    // different folders apart. The list is in alphabetical order.
    EXPECT_EQ(moved, (QStringList{stamp + "_convertidos_" + idText + ".wav", stamp + "_originais_" + idText + ".json",
                                  stamp + "_originais_" + idText + ".wav"}));
    // The other item's original and its json must stay where they were.
    EXPECT_EQ(filesIn(root + "/originais"),
              (QStringList{QString::fromStdString(other) + ".json", QString::fromStdString(other) + ".nam"}));
    const auto index = ToneLibraryStore::Json::parse(readAll(root + "/library.json").toStdString());
    ASSERT_EQ(index["items"].size(), 1u);
    EXPECT_EQ(index["items"][0]["id"], other);

    // Imported again, it is a new item.
    const auto again = import(*library, {sources + "/cab.wav"});
    EXPECT_EQ(again[0].message, "Adicionado.");
}

TEST_F(ToneLibraryEntriesTest, IntegrityCheckThenReanalysis) {
    const std::string changed = add("a.wav", "a");
    const std::string missing = add("b.nam", "b");
    const std::string intact = add("c.wav", "c");
    // With the size unchanged, comparing sizes would not reveal this; the content itself has to be
    // checked.
    writeAll(root + "/originais/" + QString::fromStdString(changed) + ".wav", "b");  // same size, other content
    QFile::remove(root + "/originais/" + QString::fromStdString(missing) + ".nam");
    writeAll(root + "/convertidos/" + QString::fromStdString(intact) + ".wav", QByteArray(84, 'x'));  // other bytes
    // Adding the two wav files may already have counted conversions, so the counter restarts here
    // to measure the integrity check alone.
    tools->conversions = 0;
    const auto updatedBefore = library->byId(intact)->updatedAt;

    auto counts = await<ToneLibrary::IntegrityCounts>([&](auto done) { library->verifyIntegrity(std::move(done)); });
    ASSERT_TRUE(counts.ok()) << counts.errorText();
    // The status describes the stored original. The third item therefore counts as ok although its
    // engine copy was damaged.
    EXPECT_EQ(counts.value(), (ToneLibrary::IntegrityCounts{{ToneItemFileStatus::ok, 1},
                                                            {ToneItemFileStatus::missing, 1},
                                                            {ToneItemFileStatus::changed, 1}}));
    EXPECT_EQ(library->byId(changed)->fileStatus, ToneItemFileStatus::changed);
    EXPECT_EQ(library->byId(missing)->fileStatus, ToneItemFileStatus::missing);
    EXPECT_EQ(tools->conversions, 1);  // only the intact one's damaged engine copy
    // Rebuilding an engine copy is a repair, not an edit, so the item's update time must not move.
    EXPECT_EQ(library->byId(intact)->updatedAt, updatedBefore);
    EXPECT_EQ(readAll(root + "/convertidos/" + QString::fromStdString(intact) + ".wav"), QByteArray(84, 'c'));
    EXPECT_TRUE(library->byId(changed)->conversion.has_value());  // its engine copy still matches its record
    EXPECT_EQ(edit([&](auto done) { library->reanalyze(missing, std::move(done)); }).errorText(),
              "A cópia guardada não foi encontrada. Importe o arquivo de novo.");
    // Reanalysis reads the bytes now on disk, hence the hash of "b", but it does not accept them
    // as the original: the status stays changed.
    auto redone = edit([&](auto done) { library->reanalyze(changed, std::move(done)); });
    ASSERT_TRUE(redone.ok()) << redone.errorText();
    EXPECT_EQ(redone.value().analysis.sha256, sha("b"));
    EXPECT_EQ(redone.value().fileStatus, ToneItemFileStatus::changed);
    EXPECT_TRUE(redone.value().conversion.has_value());
}

TEST_F(ToneLibraryEntriesTest, CloseWaitsForPendingChangesAndAnswersNothingAfter) {
    const std::string id = add("a.nam", "a");
    std::vector<std::string> order;
    QEventLoop loop;
    // These calls are issued back to back without waiting. The callbacks refer to the local order
    // and loop, so they have to finish before the test returns.
    library->setFavorite(id, true, [&](auto r) { order.push_back(r.ok() ? "favorite" : r.errorText()); });
    library->close([&](auto r) {
        order.push_back(r.ok() ? "closed" : r.errorText());
        loop.quit();
    });
    library->setFavorite(id, false, [&](auto r) { order.push_back(r.ok() ? "late" : "refused"); });
    // A two-minute guard: if close never answers, the loop still ends and the order check below
    // fails instead of the test hanging.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    // Gives any stray callback a last chance to run, so that a reply arriving after the close
    // would show up in order.
    QCoreApplication::processEvents();
    // The refusal answers at once; the queued change still comes before the close.
    EXPECT_EQ(std::count(order.begin(), order.end(), "refused"), 1);
    order.erase(std::remove(order.begin(), order.end(), "refused"), order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"favorite", "closed"}));
    // The lock is free again.
    auto again = openLibrary();
    ASSERT_TRUE(again);
    // The first change reached the disk and the refused one, which set the favourite to false, did
    // not.
    EXPECT_TRUE(again->byId(id)->favorite);
    closeLibrary(again);
}

// ---- the search index against the plain scan

// A library with the awkward cases of search and order: accents and case in names, labels that
// only match after folding, equal names and equal import dates (where a stable order shows),
// every verdict, favourites, styles, notes and model metadata.
std::vector<ToneLibraryItem> toneSearchIndexLibrary() {
    const char* names[] = {"Ámp Crunch", "amp crunch", "Gabinete 4x12", "Ácido Lead", "zebra", "Plexi", "plexi",
                           "Mesa Cab",   "ÇÃO limpo",  "Timbre 10",     "timbre 2",   "Crunch ÉPICO"};
    const char* tags[] = {"Rock", "rock", "Metal", "Ácido", "acido", "Clean"};
    std::vector<ToneLibraryItem> items;
    // The differing moduli spread the features over the items in a repeatable way. As 12 is a
    // multiple of 3, a name always comes with the same kind: "Ámp Crunch" is always an impulse
    // response and "amp crunch" always a nam.
    for (int i = 0; i < 60; ++i) {
        ToneLibraryItem item;
        item.id = std::to_string(1000 + i);
        item.kind = i % 3 == 0 ? ToneFileKind::impulseResponse : i % 3 == 1 ? ToneFileKind::nam : ToneFileKind::unknown;
        item.displayName = names[i % 12];
        item.originalFileName = "arquivo_" + std::to_string(i) + (i % 2 ? ".nam" : ".wav");
        item.tags = {tags[i % 6]};
        // For every second i that gets here the extra tag equals the first, as with i = 8, where
        // both are tags[2], so one item can hold the same label twice. With i = 4 they are "acido"
        // and "rock".
        if (i % 4 == 0) item.tags.push_back(tags[(i / 4) % 6]);
        if (i % 5 == 0) item.collections = {i % 10 ? "Show" : "Ensaio Ágil"};
        if (i % 7 != 0) item.style = i % 2 ? "Rock" : "Jazz";
        if (i % 9 == 0) item.notes = "timbre de solo";
        item.favorite = i % 4 == 1;
        // Seven dates for 60 items, so sorting by newest leaves groups of eight or nine ties.
        item.importedAt = ToneDateTime::fromMicros(1'000'000 * (i % 7));
        item.analysis.verification = i % 8 == 0 ? ToneVerificationLevel::none : ToneVerificationLevel::engine;
        if (i % 6 == 2) item.analysis.findings.push_back({"limit", ToneFindingSeverity::limitation, "m", std::nullopt});
        // Item 14 is the one that gets both findings, since 14 % 6 is 2 and 14 % 11 is 3; it tests
        // a limitation together with a block.
        if (i % 11 == 3) item.analysis.findings.push_back({"block", ToneFindingSeverity::blocking, "m", std::nullopt});
        if (item.kind == ToneFileKind::nam && i % 2) {
            NamTechnicalInfo nam;
            nam.metadata.gearMake = "Marshall";
            // This branch is reached for i = 1, 7, 13 and so on. Of those, 1, 13, 25, 37 and 49
            // name a modeller too; the others have just the make.
            nam.metadata.modeledBy = i % 4 == 1 ? std::optional<std::string>("João") : std::nullopt;
            item.analysis.nam = nam;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// The reference answer: test each item in turn, then sort the copies that matched. It goes through
// neither the index nor its cached data, so the two results can be compared.
std::vector<std::string> toneSearchIndexScanIds(const ToneItems& items, const ToneLibraryQuery& query) {
    const auto terms = toneSearchTerms(query);
    std::vector<ToneLibraryItem> found;
    for (const auto& item : items) {
        if (toneMatches(item, query, terms)) found.push_back(item);
    }
    toneSort(found, query.sort);
    std::vector<std::string> ids;
    for (const auto& item : found) ids.push_back(item.id);
    return ids;
}

std::vector<std::string> toneSearchIndexIds(const ToneItems& items, const ToneSearchIndex& index,
                                            const ToneLibraryQuery& query) {
    std::vector<std::string> ids;
    // find returns positions, not items, so it must be given the same list the index stands for;
    // with another list the positions would point at the wrong items.
    for (const size_t at : index.find(items, query)) ids.push_back(items[at].id);
    return ids;
}

TEST(ToneSearchIndex, FindsTheSameItemsInTheSameOrderAsTheScan) {
    const ToneItems items(toneSearchIndexLibrary());
    const ToneSearchIndex index(items);
    std::vector<ToneLibraryQuery> queries;
    // 13 texts under 3 orders give 39 queries. They range from the empty text, through words held
    // in metadata or notes, to "zzz", which occurs nowhere.
    for (const char* text : {"", "amp", "ÁMP", "crunch amp", "acido", "  plexi  ", "marshall joao", "gabinete",
                             "nam", "solo", "zzz", "arquivo_1", "4x12 rock"}) {
        for (const auto sort : {ToneLibrarySort::name, ToneLibrarySort::newest, ToneLibrarySort::compatibility}) {
            ToneLibraryQuery query;
            query.text = text;
            query.sort = sort;
            queries.push_back(query);
        }
    }
    // Starts from a default query and applies one change, so each case below spells out just the
    // fields it sets.
    const auto with = [](auto change) {
        ToneLibraryQuery query;
        change(query);
        return query;
    };
    queries.push_back(with([](auto& q) { q.kind = ToneFileKind::nam; }));
    queries.push_back(with([](auto& q) { q.kind = ToneFileKind::impulseResponse; q.text = "rock"; }));
    queries.push_back(with([](auto& q) { q.compatibilities = std::set{ToneCompatibility::compatibleWithLimits}; }));
    queries.push_back(with([](auto& q) {
        q.compatibilities = std::set{ToneCompatibility::notVerified, ToneCompatibility::incompatible};
        q.sort = ToneLibrarySort::compatibility;
    }));
    queries.push_back(with([](auto& q) { q.favoritesOnly = true; q.sort = ToneLibrarySort::newest; }));
    queries.push_back(with([](auto& q) { q.tag = "ÁCIDO"; }));
    queries.push_back(with([](auto& q) { q.tag = "rock"; q.text = "crunch"; }));
    queries.push_back(with([](auto& q) { q.collection = "ensaio agil"; }));
    queries.push_back(with([](auto& q) { q.style = "JAZZ"; q.sort = ToneLibrarySort::compatibility; }));
    // What an empty style selects is not fixed here; the index merely has to agree with the scan.
    // The same goes for the tag that no item has.
    queries.push_back(with([](auto& q) { q.style = ""; }));
    queries.push_back(with([](auto& q) { q.tag = "nenhuma"; }));
    for (const auto& query : queries) {
        SCOPED_TRACE("text \"" + query.text + "\", " + toneText(query.sort));
        const auto expected = toneSearchIndexScanIds(items, query);
        EXPECT_EQ(toneSearchIndexIds(items, index, query), expected);
    }
}

TEST(ToneSearchIndex, FollowsTheItemMapThroughChanges) {
    ToneItemMap map;
    for (auto& item : toneSearchIndexLibrary()) map.put(std::move(item));
    // The index is prepared once the map is filled, before searchIndex is first used.
    map.prepareSearch();
    ToneLibraryQuery query;
    query.text = "novo nome";
    // Nothing matches before the rename, so the later hit can come from the changed item alone.
    EXPECT_TRUE(map.searchIndex()->find(map.list(), query).empty());

    ToneLibraryItem renamed = *map.find("1004");
    renamed.displayName = "Novo nome";
    // The id is unchanged, so this replaces the item. The map is not prepared again before the
    // search below, which means put itself has to keep an existing index current.
    map.put(renamed);
    ToneItemMap copy = map;  // what a worker starts from
    copy.prepareSearch();
    for (const ToneItemMap* m : {&map, &copy}) {
        // The positions belong to each map's own list, so the lookup has to use the list of the
        // same map.
        const auto found = m->searchIndex()->find(m->list(), query);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(m->list()[found[0]].id, "1004");
    }

    copy.erase("1004");
    copy.prepareSearch();
    EXPECT_TRUE(copy.searchIndex()->find(copy.list(), query).empty());
    ToneLibraryQuery all;
    // An empty query lists everything, which shows that the remaining positions still line up with
    // the list after the erase.
    EXPECT_EQ(toneSearchIndexIds(copy.list(), *copy.searchIndex(), all), toneSearchIndexScanIds(copy.list(), all));
}

}  // namespace
}  // namespace tavrix::tone_test
