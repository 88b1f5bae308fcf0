/*
 * Checks how song boards of eight slots are read and written as JSON, and how the store keeps the
 * list of them. A write goes first to the preference, as one compact JSON array under `kKey`, and
 * then to the vault's file under the same key, on the vault's own thread; the callback gets an
 * empty text on success. Tests therefore wait for the vault before looking at its file. A provider
 * holds the loaded list for as long as it is watched, and later writes do not refresh it.
 */
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "core/logging/tavrix_console_log.h"
#include "core/json/tavrix_json_reading.h"
#include "features/presets/domain/tavrix_song_board.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace tavrix {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const QString kKey = QStringLiteral("tavrix_song_boards_v1");

Json slotJson(const char* name, const char* source = "factory") {
    TavrixPresetValues values(QStringLiteral("v"));
    values.ampGain = 6;
    return Json{{"baseSource", source}, {"basePresetId", "p1"}, {"basePresetName", name}, {"values", values.toJson()}};
}

Json boardJson(const char* id, Json slotList) {
    return Json{{"id", id}, {"songName", "Song"}, {"slots", std::move(slotList)}};
}

Json nSlots(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back(slotJson(("S" + std::to_string(i)).c_str()));
    return list;
}

TEST(SongBoardJson, ReadRules) {
    struct Case {
        const char* what;
        // Null means that the key is left out of the board altogether, not written as null.
        Json slotList;
        bool readable;
        std::vector<int> filled;  // slot indexes that hold a preset
    };
    const Json slotWithoutName{{"baseSource", "factory"}, {"basePresetId", "p"}, {"values", Json::object()}};
    // A slot keeps its place in the list: null, A, null fills index 1 and not 0. Of ten slots, S8
    // and S9 are dropped without an error, yet a single faulty slot makes the whole board
    // unreadable.
    const std::vector<Case> cases = {
        {"three slots", nSlots(3), true, {0, 1, 2}},
        {"ten slots keep the first eight", nSlots(10), true, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"nulls are empty", Json::array({nullptr, slotJson("A"), nullptr}), true, {1}},
        {"absent slots", Json(), true, {}},
        {"slots is a number", Json(5), false, {}},
        {"slot is a text", Json::array({"x"}), false, {}},
        {"slot without basePresetName", Json::array({slotWithoutName}), false, {}},
        {"values not an object", Json::array({Json{{"basePresetId", "p"}, {"basePresetName", "n"}, {"values", 3}}}), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json json{{"id", "1"}, {"songName", "Song"}};
        if (!c.slotList.is_null()) json["slots"] = c.slotList;
        if (!c.readable) {
            EXPECT_THROW(TavrixSongBoard::fromJson(json), TavrixJsonTypeError);
            continue;
        }
        const auto board = TavrixSongBoard::fromJson(json);
        std::vector<int> filled;
        for (int i = 0; i < 8; ++i)
            if (board.songSlots[static_cast<size_t>(i)]) filled.push_back(i);
        EXPECT_EQ(filled, c.filled);
    }
    // Id and song name must be texts.
    EXPECT_THROW(TavrixSongBoard::fromJson(Json{{"id", 1}, {"songName", "S"}}), TavrixJsonTypeError);
    EXPECT_THROW(TavrixSongBoard::fromJson(Json{{"id", "1"}}), TavrixJsonTypeError);
    EXPECT_THROW(TavrixSongBoard::fromJson(Json::array()), TavrixJsonTypeError);
}

TEST(SongBoardJson, BaseSourceByNameWithFactoryForAnythingElse) {
    // Unlike a missing name or faulty values, an odd source does not make the slot unreadable: an
    // unknown name, a null and a number read as factory.
    const std::vector<std::pair<Json, TavrixSongPresetBaseSource>> cases = {
        {"myPreset", TavrixSongPresetBaseSource::myPreset},
        {"factory", TavrixSongPresetBaseSource::factory},
        {"studio", TavrixSongPresetBaseSource::factory},
        {nullptr, TavrixSongPresetBaseSource::factory},
        {7, TavrixSongPresetBaseSource::factory},
    };
    for (const auto& [value, expected] : cases) {
        Json slot = slotJson("A");
        slot["baseSource"] = value;
        EXPECT_EQ(TavrixSongSlot::fromJson(slot).baseSource, expected) << value.dump();
    }
    // This text carries the type's name in front; the JSON holds the bare name, such as myPreset.
    EXPECT_EQ(tavrixSongPresetBaseSourceText(TavrixSongPresetBaseSource::factory),
              QStringLiteral("TavrixSongPresetBaseSource.factory"));
    EXPECT_EQ(tavrixSongPresetBaseSourceText(TavrixSongPresetBaseSource::myPreset),
              QStringLiteral("TavrixSongPresetBaseSource.myPreset"));
}

TEST(SongBoardJson, WritesKeysInOrderAndEmptySlotsAsNullsAndReadsBackEqual) {
    // The braces leave all eight slots empty, and each is still written as null, so a position in
    // the list stays the slot's index.
    TavrixSongBoard empty{QStringLiteral("9"), QStringLiteral("Vazia"), {}};
    const Json written = empty.toJson();
    EXPECT_EQ(written.dump(), R"({"id":"9","songName":"Vazia","slots":[null,null,null,null,null,null,null,null]})");
    EXPECT_EQ(TavrixSongBoard::fromJson(written), empty);

    TavrixSongBoard board{QStringLiteral("10"), QStringLiteral("Cheia"), {}};
    TavrixSongSlot slot;
    slot.baseSource = TavrixSongPresetBaseSource::myPreset;
    slot.basePresetId = QStringLiteral("u1");
    slot.basePresetName = QStringLiteral("Meu");
    slot.values.ampGain = 3;
    board.songSlots[4] = slot;
    const Json j = board.toJson();
    std::vector<std::string> keys;
    for (auto it = j["slots"][4].begin(); it != j["slots"][4].end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, ElementsAre("baseSource", "basePresetId", "basePresetName", "values"));
    EXPECT_EQ(j["slots"][4]["baseSource"], "myPreset");
    const auto back = TavrixSongBoard::fromJson(j);
    ASSERT_TRUE(back.songSlots[4].has_value());
    EXPECT_EQ(back.songSlots[4]->values.ampGain, 3);
    EXPECT_EQ(back.songSlots[4]->basePresetName, QStringLiteral("Meu"));
}

// Gives each test a store over a fresh preference file and vault folder, plus `logs` with the
// console lines. `vaultSection()` reads the vault's file directly, so a test can compare it with
// the preference without going through the store.
class SongStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        folder = root.filePath(QStringLiteral("docs/TAVRIX Guitar/Presets"));
        vault = std::make_shared<TavrixPresetVault>(folder);
        vault->setLogSink([](const QString&) {});
        // The sink is global and holds `this`, so TearDown has to take it out before the fixture
        // goes.
        setTavrixConsoleSink([this](const QString& line) { logs.push_back(line.toStdString()); });
        prefs = std::make_shared<PreferenceStore>(root.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        store = TavrixSongPresetStore(prefs, vault);
    }
    void TearDown() override {
        // File work still queued would otherwise run against a temporary folder that is being
        // deleted.
        EXPECT_TRUE(vault->waitForIdle());
        setTavrixConsoleSink({});
        prefs->flush();
    }
    // Call it before the first read, so that the providers hand out the fixture's objects. The
    // lambdas hold shared pointers of their own.
    void provide(ProviderContainer& container) const {
        container.overrideWith(preferenceStoreProvider, [prefs = prefs](ProviderRef&) { return prefs; });
        container.overrideWith(tavrixPresetVaultProvider, [vault = vault](ProviderRef&) { return vault; });
    }
    QString file() const { return folder + QStringLiteral("/tavrix_presets.json"); }
    // A null value stands for each way of finding nothing: no file, broken JSON, no object at the
    // top, or no entry under the key. Parsing is told not to throw, and what it returns for broken
    // text is not an object.
    Json vaultSection() const {
        QFile f(file());
        if (!f.open(QIODevice::ReadOnly)) return Json();
        const QByteArray bytes = f.readAll();
        const Json vault = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
        return vault.is_object() && vault.contains(kKey.toStdString()) ? vault[kKey.toStdString()] : Json();
    }
    QString save(const TavrixSongBoard& board) {
        // Starts with a text, so that a callback that never ran cannot pass for the empty text of
        // success. Waiting for the vault before returning also keeps `error` alive until the
        // callback has used it.
        QString error = QStringLiteral("not called");
        store.save(board, [&error](QString e) { error = e; });
        EXPECT_TRUE(vault->waitForIdle());
        return error;
    }
    std::vector<QString> ids() const {
        std::vector<QString> out;
        for (const auto& b : store.loadAll()) out.push_back(b.id);
        return out;
    }
    static TavrixSongBoard board(const char* id, const char* name = "Song") {
        return TavrixSongBoard{QString::fromLatin1(id), QString::fromLatin1(name), {}};
    }

    QTemporaryDir root;
    QString folder;
    std::vector<std::string> logs;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<TavrixPresetVault> vault;
    TavrixSongPresetStore store{nullptr};  // over `prefs` and `vault` once they are made
};

TEST_F(SongStoreTest, NoValueOrEmptyIsEmptyAndDeleteThenWritesAnEmptyArrayBothWays) {
    EXPECT_THAT(store.loadAll(), IsEmpty());
    prefs->setString(kKey, QString());
    EXPECT_THAT(store.loadAll(), IsEmpty());
    QString error = QStringLiteral("not called");
    // Removing an id that is not stored still writes: the empty text becomes [] in the preference
    // and in the vault.
    store.remove(QStringLiteral("nothing"), [&error](QString e) { error = e; });
    ASSERT_TRUE(vault->waitForIdle());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(prefs->getString(kKey), QStringLiteral("[]"));
    EXPECT_EQ(vaultSection(), Json::array());
}

TEST_F(SongStoreTest, SavingAStoredIdReplacesItAndMovesItLastInCompactForm) {
    ASSERT_TRUE(save(board("a")).isEmpty());
    ASSERT_TRUE(save(board("b")).isEmpty());
    // Saving takes the old entry out and appends the new one, so a, b becomes b, a.
    ASSERT_TRUE(save(board("a", "Renamed")).isEmpty());
    EXPECT_THAT(ids(), ElementsAre("b", "a"));
    EXPECT_EQ(store.loadAll()[1].songName, QStringLiteral("Renamed"));
    const QString text = *prefs->getString(kKey);
    EXPECT_FALSE(text.contains(QLatin1Char(' ')));
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    EXPECT_EQ(vaultSection(), Json::parse(text.toStdString()));
    store.remove(QStringLiteral("b"));
    ASSERT_TRUE(vault->waitForIdle());
    EXPECT_THAT(ids(), ElementsAre("a"));
    EXPECT_EQ(vaultSection().size(), 1u);
}

TEST_F(SongStoreTest, ThePreferenceIsWrittenBeforeTheVault) {
    // The vault's file work waits until the test has looked: its thread would otherwise write at
    // once, and the look would race it.
    auto mayWrite = std::make_shared<QSemaphore>();
    // With no permit yet, the first file work stops at `acquire()`. Each piece of work gives its
    // permit back, so the single `release()` further down lets that one and all later ones
    // through. The hook shares ownership of the semaphore, which may still be used after the
    // test's body has ended.
    vault->setFileWorkHook([mayWrite] {
        mayWrite->acquire();
        mayWrite->release();
    });
    bool done = false;
    store.save(board("a"), [&done](QString) { done = true; });
    // The preference holds the board at once; the mirror follows in the vault's chain.
    EXPECT_THAT(ids(), ElementsAre("a"));
    // The callback waits for the mirror, not just for the preference.
    EXPECT_FALSE(done);
    EXPECT_FALSE(QFile::exists(file()));
    mayWrite->release();
    ASSERT_TRUE(vault->waitForIdle());
    EXPECT_TRUE(done);
    EXPECT_EQ(vaultSection().size(), 1u);
}

TEST_F(SongStoreTest, OneBadBoardIsSkippedAndLoggedAndKeptByWrites) {
    Json bad = boardJson("bad", Json::array({Json{{"basePresetId", "p"}, {"values", Json::object()}}}));
    prefs->setString(kKey, QString::fromStdString(Json::array({boardJson("ok", nSlots(2)), bad}).dump()));
    // This single load gives exactly one line, counted before another call could add its own.
    EXPECT_THAT(ids(), ElementsAre("ok"));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_THAT(logs[0], HasSubstr("TAVRIX SONGS: música ignorada: "));
    EXPECT_THAT(logs[0], HasSubstr("basePresetName"));

    ASSERT_TRUE(save(board("new")).isEmpty());
    EXPECT_THAT(ids(), ElementsAre("ok", "new"));
    const Json stored = Json::parse(prefs->getString(kKey)->toStdString());
    ASSERT_EQ(stored.size(), 3u);
    // The list is now ok, bad, new: the unreadable entry keeps its place and its content, though
    // `loadAll()` skips it.
    EXPECT_EQ(stored[1], bad);  // written back as it was
    store.remove(QStringLiteral("ok"));
    ASSERT_TRUE(vault->waitForIdle());
    EXPECT_EQ(Json::parse(prefs->getString(kKey)->toStdString())[0], bad);
}

TEST_F(SongStoreTest, ABatchSaveEndsAsSavingOneByOneWithOneWrite) {
    Json bad = boardJson("bad", Json::array({Json{{"basePresetId", "p"}, {"values", Json::object()}}}));
    const QString start = QString::fromStdString(Json::array({boardJson("a", nSlots(1)), bad, boardJson("b", nSlots(2))}).dump());
    // Replaced, new, and one id twice: the later one wins and goes last.
    const std::vector<TavrixSongBoard> batch = {board("a", "A2"), board("c", "C"), board("a", "A3")};
    prefs->setString(kKey, start);
    // Step by step: a, bad, b becomes bad, b, a with A2, then bad, b, a, c, and with A3 bad, b, c,
    // a. Loading skips bad, which gives the b, c, a expected at the end.
    for (const auto& b : batch) ASSERT_TRUE(save(b).isEmpty());
    const QString oneByOne = *prefs->getString(kKey);

    prefs->setString(kKey, start);
    QString error = QStringLiteral("not called");
    store.saveBatch(batch, [&error](QString e) { error = e; });
    ASSERT_TRUE(vault->waitForIdle());
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(*prefs->getString(kKey), oneByOne);
    EXPECT_EQ(vaultSection(), Json::parse(oneByOne.toStdString()));
    EXPECT_THAT(ids(), ElementsAre("b", "c", "a"));

    prefs->setString(kKey, QStringLiteral("5"));
    error = QStringLiteral("not called");
    store.saveBatch(batch, [&error](QString e) { error = e; });
    // No wait here: a value that cannot be read is reported before the call returns.
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(prefs->getString(kKey), QStringLiteral("5"));
}

TEST_F(SongStoreTest, OnlyAValueThatIsNotAnArrayFailsAndNothingIsWritten) {
    // Broken JSON, an object and a number: the list as a whole cannot be read, so there are no
    // single boards to skip. `loadAll()` throws, while the writes report through their callback
    // and leave the value as it was.
    for (const char* text : {"{ not json", "{\"id\":\"1\"}", "5"}) {
        SCOPED_TRACE(text);
        prefs->setString(kKey, QString::fromLatin1(text));
        EXPECT_THROW(store.loadAll(), std::runtime_error);
        EXPECT_FALSE(save(board("a")).isEmpty());
        QString error;
        store.remove(QStringLiteral("a"), [&error](QString e) { error = e; });
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(prefs->getString(kKey), QString::fromLatin1(text));
    }
    // The vault's folder is new for each test, so a file here could only come from one of the
    // refused writes.
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(SongStoreTest, TheProviderLoadsOnWatchIsNotRefreshedByWritesAndReloadsAfterDisposal) {
    ASSERT_TRUE(save(board("a")).isEmpty());
    ProviderContainer container;
    provide(container);
    {
        // The watch keeps the provider alive; it is dropped when the block ends, which lets the
        // state be disposed of.
        auto watch = container.watch(tavrixSongBoardsProvider);
        auto state = container.read(tavrixSongBoardsProvider);
        ASSERT_EQ(state->boards.size(), 1u);
        ASSERT_TRUE(save(board("b")).isEmpty());
        // The state is still what was loaded earlier: b is stored by now but not in it.
        EXPECT_EQ(container.read(tavrixSongBoardsProvider)->boards.size(), 1u);
    }
    QCoreApplication::processEvents();  // disposal is checked on the next turn
    EXPECT_FALSE(container.exists(tavrixSongBoardsProvider));
    auto watch = container.watch(tavrixSongBoardsProvider);
    EXPECT_EQ(container.read(tavrixSongBoardsProvider)->boards.size(), 2u);

    prefs->setString(kKey, QStringLiteral("5"));
    // A second container has no state yet, so it loads the faulty value now. The failure ends up
    // as a text in the state instead of being thrown at the reader.
    auto fresh = std::make_unique<ProviderContainer>();
    provide(*fresh);
    auto w2 = fresh->watch(tavrixSongBoardsProvider);
    EXPECT_FALSE(fresh->read(tavrixSongBoardsProvider)->error.isEmpty());
}

}  // namespace
}  // namespace tavrix
