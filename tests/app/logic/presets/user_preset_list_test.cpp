// MY PRESETS with a collector's list: read once and kept as text, the restore worked out off the
// UI thread, pages told that the list is loading while it runs. What the store, the vault and the
// restore answer must stay what they answered when the whole list was read as objects each time.
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "composition/app_startup.h"
#include "core/startup/startup_sequence.h"
#include "features/morph/application/tavrix_morph_card_actions.h"
#include "features/presets/application/tavrix_seed_presets.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/domain/tavrix_user_preset.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/profile/application/tavrix_profile_providers.h"
#include "support/fake_startup_timers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using ListJson = nlohmann::ordered_json;
using ::testing::ElementsAreArray;

// The same key names the list in the preferences, where it is stored as JSON text, and in the
// vault file, where it is a real array.
const QString kListPresetsKey = QStringLiteral("tavrix_user_presets_v1");
const QString kListBoardsKey = QStringLiteral("tavrix_song_boards_v1");

// Gives the same JSON for the same `i`, so one entry can stand in the preference and in the vault
// and be compared later. For i = 7 the id is 1700000000000007, the amp gain 7 and the cabinet set;
// for i = 12 the gain is 2 and there is no cabinet. The default name holds quotes, a backslash and
// a non-ASCII letter, to put the escaping to work.
ListJson listPreset(int i, const char* name = nullptr) {
    static const auto factory = originalFactoryPresetsCopy();
    // The factory list is built once and shared, so a copy is taken before the gain is changed.
    TavrixPresetValues values = factory[static_cast<size_t>(i) % factory.size()].copy();
    values.ampGain = double(i % 10);
    return TavrixUserPreset{QString::number(1700000000000000LL + i),
                            name ? QString::fromUtf8(name) : QStringLiteral("Timbre %1 \"é\" \\ /").arg(i),
                            std::move(values), i % 2 ? std::optional<QString>(QStringLiteral("tavrix_gb_606")) : std::nullopt}
        .toJson();
}

// The restore's rules applied to objects, as the vault applied them before: the preference's
// objects, then each vault object its reader takes whose id they lack.
ListJson listMergedTheOldWay(const ListJson& preference, const ListJson& saved) {
    // The model the vault is measured against. The preference's objects come first, in order and
    // duplicates included; non-objects are dropped.
    ListJson current = ListJson::array();
    if (preference.is_array())
        for (const auto& item : preference)
            if (item.is_object()) current.push_back(item);
    std::set<std::string> ids;
    // Ids are compared as JSON text, so the number 902 and the string "902" differ. Items without
    // an id share the key "null", so at most one of them can come in from the vault, and none if
    // the preference has one already.
    const auto idOf = [](const ListJson& item) {
        const auto it = item.find("id");
        return it == item.end() ? std::string("null") : it->dump();
    };
    for (const auto& item : current) ids.insert(idOf(item));
    if (saved.is_array()) {
        for (const auto& item : saved) {
            if (!item.is_object()) continue;
            // The result is thrown away; the call only tells whether the reader accepts the item,
            // by throwing or not.
            try {
                (void)TavrixUserPreset::fromJson(item);
            } catch (const std::exception&) {
                continue;
            }
            // `second` is false for an id already seen, so the preference wins over the vault, and
            // the first of two vault items with one id wins over the second.
            if (ids.insert(idOf(item)).second) current.push_back(item);
        }
    }
    return current;
}

// Gives each test its own vault, preference store and provider container over a temporary
// directory. A test can hold the vault's file work at a semaphore and look at the state in
// between, then let it go on.
class UserPresetListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        vault = std::make_shared<TavrixPresetVault>(root.filePath(QStringLiteral("Presets")));
        vault->setLogSink([](const QString&) {});
        prefs = std::make_shared<PreferenceStore>(root.filePath(QStringLiteral("prefs.json")));
        ASSERT_TRUE(prefs->load());
        // The lambdas read the fixture's members when the provider is built, so the container
        // hands out the same store and vault that the test uses directly.
        container.overrideWith(preferenceStoreProvider, [this](ProviderRef&) { return prefs; });
        container.overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
    }
    void TearDown() override {
        // The hook goes first: file work that started with a closed gate would block, and the wait
        // below would run into its 60 seconds.
        vault->setFileWorkHook({});
        EXPECT_TRUE(vault->waitForIdle(60000));
        prefs->flush();
    }
    QString vaultFile() const { return vault->file(); }
    void writeVaultFile(const QByteArray& text) {
        // The vault's directory may not exist before the vault has written, and opening the file
        // would then fail.
        QDir().mkpath(QFileInfo(vaultFile()).absolutePath());
        QFile f(vaultFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QByteArray vaultText() const {
        QFile f(vaultFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    ListJson vaultJson() const {
        const QByteArray text = vaultText();
        // Parsing without exceptions gives a discarded value for a missing or broken file, which
        // then fails the comparison in the test.
        return ListJson::parse(text.begin(), text.end(), nullptr, false);
    }
    // A missing key and an empty text both come out as "".
    std::string prefText(const QString& key) const { return prefs->getString(key).value_or(QString()).toStdString(); }
    int restoreNow() {
        // -1 stays when the restore doesn't answer, which tells that apart from a restore that
        // added nothing.
        int count = -1;
        vault->restore(prefs, [&count](int n) { count = n; });
        EXPECT_TRUE(vault->waitForIdle(60000));
        return count;
    }
    // Holds the vault's file work until release(): the restore's read stays under way.
    void holdTheVault() {
        // The hook keeps its own reference to the semaphore, so work blocked on it doesn't depend
        // on the fixture's member.
        auto gate = held;
        vault->setFileWorkHook([gate] { gate->acquire(); });
    }
    void release() {
        // With the hook cleared, later work passes freely; the 100 permits are for work that
        // already waits at the gate, with plenty to spare.
        vault->setFileWorkHook({});
        held->release(100);
    }

    QTemporaryDir root;
    std::shared_ptr<TavrixPresetVault> vault;
    std::shared_ptr<PreferenceStore> prefs;
    ProviderContainer container;
    // Starts with no permits, so the first acquire blocks until release().
    std::shared_ptr<QSemaphore> held = std::make_shared<QSemaphore>();
};

// Runs the restore on a table of starting states and compares the preference, the vault file, the
// store's reading and a following save with the model above.
TEST_F(UserPresetListTest, TheRestoreMergesEveryProfileAsTheObjectsDidBefore) {
    ListJson many = ListJson::array();
    for (int i = 0; i < 300; ++i) many.push_back(listPreset(i));
    ListJson older = ListJson::array();
    for (int i = 0; i < 200; ++i) older.push_back(listPreset(i));
    ListJson newer = many;
    for (int i = 300; i < 350; ++i) newer.push_back(listPreset(i));
    ListJson badValues = listPreset(900);
    // A text where a truth value belongs: still an object, so it stays when the preference holds
    // it, while from the vault it depends on the reader.
    badValues["values"]["delayOn"] = "yes";
    ListJson noId = listPreset(901);
    noId.erase("id");
    ListJson numberId = listPreset(902);
    numberId["id"] = 902;
    ListJson escapedId = listPreset(903);
    // An id that needs escaping, so an id compared in raw and in escaped form would not match
    // itself.
    escapedId["id"] = "a\"b\\c";
    // Two entries share the id of 904: on the preference's side both stay, from the vault only the
    // first can come in.
    const ListJson damaged = ListJson::array({"not an object", 7, badValues, noId, noId, numberId, escapedId,
                                              listPreset(904), listPreset(904, "same id, other name")});
    struct ListCase {
        const char* name;
        ListJson preference;  // null: no key
        ListJson saved;       // null: no vault file
        std::string preferenceText;  // when set, stored as it is in place of `preference`
    };
    const ListCase cases[] = {
        {"seeds only, vault equal", ListJson::array({listPreset(1), listPreset(2)}), ListJson::array({listPreset(1), listPreset(2)}), {}},
        {"many, vault equal", many, many, {}},
        {"vault newer than the preference", older, newer, {}},
        {"vault older than the preference", newer, older, {}},
        {"lost preference", ListJson(), many, {}},
        {"no vault", many, ListJson(), {}},
        {"damaged items on both sides", damaged, damaged, {}},
        {"damaged vault items come back only when readable", many, damaged, {}},
        {"preference not a list", ListJson(), many, "{oops"},
        {"preference not a list, no vault", ListJson(), ListJson(), "{oops"},
        {"preference with stray non-objects", ListJson::array({listPreset(1), 3, "x"}), ListJson::array({listPreset(1)}), {}},
        {"preference laid out with spaces", ListJson(), many, " [ " + listPreset(5).dump(2) + " ,\n" + listPreset(6).dump() + " ] "},
    };
    int run = 0;
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own preference file and vault directory, so nothing carries over.
        // `run` goes up on the vault's line, after both paths have used the same number.
        prefs = std::make_shared<PreferenceStore>(root.filePath(QStringLiteral("case%1.json").arg(run)));
        ASSERT_TRUE(prefs->load());
        vault = std::make_shared<TavrixPresetVault>(root.filePath(QStringLiteral("case%1/Presets").arg(run++)));
        vault->setLogSink([](const QString&) {});
        std::string stored = c.preferenceText;
        if (stored.empty() && !c.preference.is_null()) stored = c.preference.dump();
        // With nothing to store the key is not written at all, so the restore meets a preference
        // that is truly absent.
        if (!stored.empty()) prefs->setString(kListPresetsKey, QString::fromStdString(stored));
        if (!c.saved.is_null()) {
            ListJson file = ListJson::object();
            // A key the list has nothing to do with; the rewrite has to carry it through.
            file["extra"] = ListJson{{"kept", true}};
            file[kListPresetsKey.toStdString()] = c.saved;
            writeVaultFile(QByteArray::fromStdString(file.dump(1)));
        }
        // An absent preference counts as an empty list, whereas "{oops" parses to a discarded
        // value, which is not an array and contributes no objects.
        const ListJson preferenceRead = ListJson::parse(stored.empty() ? std::string("[]") : stored, nullptr, false);
        const ListJson expected = listMergedTheOldWay(preferenceRead, c.saved);
        size_t objects = 0;
        if (preferenceRead.is_array())
            for (const auto& item : preferenceRead) objects += item.is_object() ? 1 : 0;
        // The model starts from the preference's objects, so a longer result means that the vault
        // brought something. With 200 presets against 350 it did (350 > 200); the other way round
        // it didn't (350 = 350).
        const bool added = expected.size() > objects;

        const int restored = restoreNow();
        if (added) {
            // The preference is rewritten whole and in compact form, so stray non-objects and
            // hand-made spacing go, and "{oops" gives way to the vault's list.
            EXPECT_EQ(prefText(kListPresetsKey), expected.dump());
        } else {
            EXPECT_EQ(prefText(kListPresetsKey), stored);  // the preference is left as it is
        }
        EXPECT_GE(restored, 0);
        // The file: the merged section, the other keys carried, laid out as the JSON library lays it out.
        const QByteArray text = vaultText();
        const ListJson file = ListJson::parse(text.begin(), text.end(), nullptr, false);
        ASSERT_TRUE(file.is_object());
        // The file gets the merged list even when the preference was not rewritten.
        EXPECT_EQ(file[kListPresetsKey.toStdString()], expected);
        // No song boards were stored, yet the section is there as an empty list.
        EXPECT_EQ(file[kListBoardsKey.toStdString()], ListJson::array());
        if (!c.saved.is_null()) {
            EXPECT_EQ(file["extra"], ListJson({{"kept", true}}));
        }
        // Writing the parsed file again with an indent of 1 must give the same bytes, which pins
        // the layout and the escaping, not just the content.
        EXPECT_EQ(text.toStdString(), file.dump(1, ' ', false, ListJson::error_handler_t::replace));

        // The store reads what the objects read: the readable entries in order.
        std::vector<QString> expectedIds;
        // The store skips entries the reader refuses, so the expected ids come from the readable
        // ones only.
        for (const auto& item : expected) {
            try {
                expectedIds.push_back(TavrixUserPreset::fromJson(item).id);
            } catch (const std::exception&) {
            }
        }
        const std::string afterRestore = prefText(kListPresetsKey);
        const ListJson listAfter = ListJson::parse(afterRestore.empty() ? std::string("[]") : afterRestore, nullptr, false);
        if (!listAfter.is_array()) {
            // Only "{oops" with no vault to replace it gets here: the store throws instead of
            // showing an empty list.
            EXPECT_THROW(TavrixUserPresetStore(prefs).loadAll(), std::runtime_error);
        } else {
            std::vector<QString> ids;
            for (const auto& p : TavrixUserPresetStore(prefs).loadAll()) ids.push_back(p.id);
            EXPECT_THAT(ids, ElementsAreArray(expectedIds));
        }
        EXPECT_TRUE(vault->waitForIdle(60000));

        // A save after the restore: appended to a list, refused over a section that is none.
        std::optional<QString> saveError;
        TavrixUserPresetStore(prefs, vault)
            .save(QStringLiteral("Depois"), TavrixPresetValues(QStringLiteral("v")), std::nullopt, QStringLiteral("depois"),
                  [&saveError](std::optional<TavrixUserPreset>, QString error) { saveError = error; });
        EXPECT_TRUE(vault->waitForIdle(60000));
        // An empty optional means that the save didn't answer; an empty text means that it
        // succeeded.
        ASSERT_TRUE(saveError.has_value());
        if (!listAfter.is_array()) {
            EXPECT_FALSE(saveError->isEmpty());
            EXPECT_EQ(prefText(kListPresetsKey), afterRestore);
        } else {
            EXPECT_TRUE(saveError->isEmpty());
            // Built from what the preference really holds, not from `expected`: in the case with
            // stray items, 3 and "x" are still there and the save must carry them.
            ListJson withSave = listAfter;
            withSave.push_back(
                TavrixUserPreset{QStringLiteral("depois"), QStringLiteral("Depois"), TavrixPresetValues(QStringLiteral("v")), std::nullopt}
                    .toJson());
            EXPECT_EQ(ListJson::parse(prefText(kListPresetsKey)), withSave);
        }
    }
}

TEST_F(UserPresetListTest, SavesAndDeletesAmongManyWriteTheBytesTheyWroteBefore) {
    // An object without an id, a bare number and, at the end, an entry with broken values: saves
    // and deletes among the others must leave them where they are.
    ListJson stored = ListJson::array({ListJson{{"name", "sem id"}}, 5});
    for (int i = 0; i < 400; ++i) stored.push_back(listPreset(i));
    ListJson unreadable = listPreset(950);
    unreadable["values"] = "broken";
    stored.push_back(unreadable);
    prefs->setString(kListPresetsKey, QString::fromStdString(stored.dump()));
    vault->setPresetIdClock([] { return qint64(1700000000000000LL + 100); });  // taken: the next free one
    TavrixUserPresetStore store(prefs, vault);

    // The model of a save or delete: drop each entry with this id, then append the new one, if
    // given. A replaced preset therefore moves to the end.
    const auto oldWay = [](ListJson items, const std::string& id, const ListJson* entry) {
        ListJson out = ListJson::array();
        for (auto& item : items) {
            // The order of the tests matters: on a non-const item, `item["id"]` would throw for
            // the bare number and add a null id to an object without one.
            const bool same = item.is_object() && item.contains("id") && item["id"].is_string() && item["id"] == id;
            if (!same) out.push_back(std::move(item));
        }
        if (entry) out.push_back(*entry);
        return out;
    };
    const TavrixPresetValues values(QStringLiteral("v"));
    // A new one, an existing one replaced, a delete, a delete of nothing.
    std::optional<TavrixUserPreset> saved;
    store.save(QStringLiteral("Novo"), values, std::nullopt, std::nullopt,
               [&saved](std::optional<TavrixUserPreset> s, QString) { saved = std::move(s); });
    ASSERT_TRUE(vault->waitForIdle(60000));
    ASSERT_TRUE(saved);
    // The clock gives ...100, and the stored presets take 100 to 399, so the next free id is
    // ...400.
    EXPECT_EQ(saved->id, QStringLiteral("1700000000000400"));
    const ListJson savedJson = saved->toJson();
    stored = oldWay(stored, saved->id.toStdString(), &savedJson);
    EXPECT_EQ(prefText(kListPresetsKey), stored.dump());

    store.save(QStringLiteral("Troca"), values, QStringLiteral("tavrix_gb_57_c"), QStringLiteral("1700000000000007"));
    const ListJson replaced =
        TavrixUserPreset{QStringLiteral("1700000000000007"), QStringLiteral("Troca"), values.copy(), QStringLiteral("tavrix_gb_57_c")}.toJson();
    stored = oldWay(stored, "1700000000000007", &replaced);
    // Checked without a wait: save and remove have changed the preference by the time they return,
    // while the mirror file follows later.
    EXPECT_EQ(prefText(kListPresetsKey), stored.dump());

    store.remove(QStringLiteral("1700000000000003"));
    stored = oldWay(stored, "1700000000000003", nullptr);
    // Deleting an unknown id must leave the text as it was, so the model has no step for it.
    store.remove(QStringLiteral("absent"));
    EXPECT_EQ(prefText(kListPresetsKey), stored.dump());

    ASSERT_TRUE(vault->waitForIdle(60000));
    // The mirror holds the same array, the file as the JSON library writes it.
    const QByteArray text = vaultText();
    const ListJson file = ListJson::parse(text.begin(), text.end(), nullptr, false);
    EXPECT_EQ(file[kListPresetsKey.toStdString()], stored);
    EXPECT_EQ(text.toStdString(), file.dump(1, ' ', false, ListJson::error_handler_t::replace));
    // The preference file too: the text the JSON library writes for the whole store.
    prefs->flush();
    QFile onDisk(prefs->filePath());
    ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
    const QByteArray prefBytes = onDisk.readAll();
    const ListJson prefFile = ListJson::parse(prefBytes.begin(), prefBytes.end());
    // Unlike the vault's file, this one is indented by 2 and ends with a line break.
    EXPECT_EQ(prefBytes.toStdString(), prefFile.dump(2) + "\n");
    // In the preference file the list is a string that holds JSON, hence the comparison with the
    // dumped text and not with the array.
    EXPECT_EQ(prefFile[kListPresetsKey.toStdString()], stored.dump());

    // A list laid out by hand is written as the JSON library writes it.
    prefs->setString(kListPresetsKey, QString::fromStdString(" [ " + listPreset(1).dump(2) + " ,\n 7 ] "));
    store.save(QStringLiteral("Depois"), values, std::nullopt, QStringLiteral("depois"));
    const ListJson after =
        TavrixUserPreset{QStringLiteral("depois"), QStringLiteral("Depois"), values.copy(), std::nullopt}.toJson();
    // The bare 7 survives the save, while the spaces and line breaks around the entries don't.
    EXPECT_EQ(prefText(kListPresetsKey), ListJson::array({listPreset(1), 7, after}).dump());
}

TEST_F(UserPresetListTest, APageOpenedWhileTheRestoreRunsSaysItIsLoadingThenShowsEveryPreset) {
    ListJson local = ListJson::array({listPreset(1)});
    prefs->setString(kListPresetsKey, QString::fromStdString(local.dump()));
    ListJson file = ListJson::object();
    file[kListPresetsKey.toStdString()] = ListJson::array({listPreset(1), listPreset(2), listPreset(3)});
    writeVaultFile(QByteArray::fromStdString(file.dump(1)));

    holdTheVault();
    int merged = -1;
    // The third argument is called when the merge is in, with the number of presets it added.
    vault->restore(prefs, {}, [&merged](int n) { merged = n; });
    QCoreApplication::processEvents();
    // The profile page's list, and any other reader of MY PRESETS, while the vault reads.
    int told = 0;
    // The watch counts how often the provider announces a change; at least one is needed, or an
    // open page would stay on its loading state.
    auto watch = container.watch(tavrixMyPresetsSortedProvider, [&told] { ++told; });
    const auto shown = container.read(tavrixMyPresetsSortedProvider);
    // Loading has to differ from an empty list: the provider has no value, and the store throws a
    // type of its own instead of returning the one local preset.
    EXPECT_TRUE(shown->loading());
    EXPECT_FALSE(shown->value.has_value());
    EXPECT_TRUE(TavrixUserPresetStore(prefs).loading());
    EXPECT_THROW(TavrixUserPresetStore(prefs).loadAll(), TavrixUserPresetsLoading);

    release();
    QDeadlineTimer deadline(30000);  // a guard against a hang, not a timing check
    while (merged < 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The preference already has preset 1, so only 2 and 3 are added.
    ASSERT_EQ(merged, 2);
    EXPECT_GE(told, 1);
    const auto whole = container.read(tavrixMyPresetsSortedProvider);
    ASSERT_TRUE(whole->value.has_value());
    EXPECT_EQ(whole->value->size(), 3u);
    EXPECT_EQ(TavrixUserPresetStore(prefs).loadAll().size(), 3u);
}

TEST_F(UserPresetListTest, TheStartUpGoesOnOnceTheMergeIsInWhileTheFileIsStillWritten) {
    ListJson file = ListJson::object();
    file[kListPresetsKey.toStdString()] = ListJson::array({listPreset(1)});
    writeVaultFile(QByteArray::fromStdString(file.dump(1)));
    // The first file work (the read) goes; the second (the rewrite) is held.
    auto works = std::make_shared<std::atomic<int>>(0);
    auto gate = held;
    vault->setFileWorkHook([works, gate] {
        // `fetch_add` returns the count before the addition: 0 for the read, which passes, and 1
        // for the rewrite, which waits at the gate. holdTheVault() would stop the read as well.
        if (works->fetch_add(1) >= 1) gate->acquire();
    });
    // These timers move only through advanceTo, so until that call it is the merge, and not a time
    // limit, that lets the start-up go on.
    auto timers = std::make_shared<testing::FakeStartupTimers>();
    StartupSequence startup(timers);
    addAppStartupSteps(startup, container);
    bool finished = false;
    startup.run([&finished] { finished = true; });
    QDeadlineTimer deadline(30000);  // a guard against a hang, not a timing check
    while (startup.outcome(1) != StartupSequence::Outcome::completed && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(startup.outcome(1), StartupSequence::Outcome::completed);
    EXPECT_EQ(ListJson::parse(prefText(kListPresetsKey)), ListJson::array({listPreset(1)}));
    // Shows that the step above really finished ahead of the file: the preference has the list
    // while the vault is still busy.
    EXPECT_FALSE(vault->isIdle());  // the rewrite is still held
    release();
    // Moves the clock past both limits, so steps that wait on them can end and the sequence can
    // finish.
    timers->advanceTo(kLegacyMergeLimitMs + kPackRecoveryLimitMs);
    while (!finished && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(finished);
}

TEST_F(UserPresetListTest, TheSeedsWaitForTheRestoreAndAreNotAddedTwice) {
    // A lost preference store; the vault still holds the seeds and the player's own preset.
    prefs->setBool(QStringLiteral("tavrix_licensed_amps_seed_migration_v1"), true);
    {
        // The seeds go in through a second preference store that shares the vault. The vault then
        // holds 24 seeds and "Meu", while `prefs` has nothing but the retirement key.
        auto seededPrefs = std::make_shared<PreferenceStore>(root.filePath(QStringLiteral("seeded.json")));
        ASSERT_TRUE(seededPrefs->load());
        bool seeded = false;
        tavrixRunSeedPresetChain(seededPrefs, vault, [&seeded] { seeded = true; });
        QDeadlineTimer deadline(30000);
        while (!seeded && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(seeded);
        TavrixUserPresetStore(seededPrefs, vault).save(QStringLiteral("Meu"), TavrixPresetValues(QStringLiteral("v")));
        ASSERT_TRUE(vault->waitForIdle(60000));
        seededPrefs->flush();
    }
    ASSERT_EQ(vaultJson()[kListPresetsKey.toStdString()].size(), 25u);

    // The start: the restore is still reading when the Live page starts the seed chain.
    holdTheVault();
    vault->restore(prefs, {});
    bool done = false;
    // If the chain didn't wait, it would see an empty list and add 24 seeds with new ids; the
    // merge goes by id and would bring the other 25 as well, 49 in all.
    tavrixRunSeedPresetChain(prefs, vault, [&done] { done = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    EXPECT_FALSE(prefs->containsKey(kListPresetsKey));  // nothing read or written yet
    release();
    QDeadlineTimer deadline(30000);  // a guard against a hang, not a timing check
    while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(done);
    std::vector<QString> names;
    for (const auto& p : TavrixUserPresetStore(prefs).loadAll()) names.push_back(p.name);
    EXPECT_EQ(names.size(), 25u);
    // A set drops equal names, so 25 here means that no seed is in the list twice.
    EXPECT_EQ(std::set<QString>(names.begin(), names.end()).size(), 25u);
}

TEST_F(UserPresetListTest, ASaveWhileTheRestoreReadsLandsWithTheRestoredItems) {
    prefs->setString(kListPresetsKey, QString::fromStdString(ListJson::array({listPreset(1)}).dump()));
    ListJson file = ListJson::object();
    file[kListPresetsKey.toStdString()] = ListJson::array({listPreset(1), listPreset(2)});
    writeVaultFile(QByteArray::fromStdString(file.dump(1)));
    TavrixUserPresetStore store(prefs, vault);
    bool once = false;
    // Right before the merge goes in, the player saves: the merge is worked out again.
    vault->setBeforeMergeHook([&] {
        // `exchange` returns the old value: the first call saves, later ones return at once.
        // Without it, each save would change the list again and call for another merge.
        if (std::exchange(once, true)) return;
        store.save(QStringLiteral("Agora"), TavrixPresetValues(QStringLiteral("v")), std::nullopt, QStringLiteral("agora"));
    });
    // Counts what came from the vault: preset 2 alone, not the player's save.
    EXPECT_EQ(restoreNow(), 1);
    // The hook refers to locals of this test, so it is taken off before they go.
    vault->setBeforeMergeHook({});
    std::vector<QString> ids;
    for (const auto& p : store.loadAll()) ids.push_back(p.id);
    // The preference's entries come first, the new save among them, and the vault's additions
    // follow.
    EXPECT_THAT(ids, ::testing::ElementsAre(QStringLiteral("1700000000000001"), QStringLiteral("agora"),
                                            QStringLiteral("1700000000000002")));
    EXPECT_EQ(vaultJson()[kListPresetsKey.toStdString()], ListJson::parse(prefText(kListPresetsKey)));
}

TEST_F(UserPresetListTest, AMorphSavedByNameWhileTheRestoreRunsReplacesTheRestoredOne) {
    // The preference lost "Meu Morph"; the vault still holds it.
    ListJson file = ListJson::object();
    file[kListPresetsKey.toStdString()] = ListJson::array({listPreset(1, "Meu Morph"), listPreset(2)});
    writeVaultFile(QByteArray::fromStdString(file.dump(1)));
    holdTheVault();
    bool merged = false;
    vault->restore(prefs, {}, [&merged](int) { merged = true; });
    QCoreApplication::processEvents();

    TavrixUserPresetStore store(prefs, vault);
    const TavrixPresetValues card(QStringLiteral("clean"));
    bool saved = false;
    // The name is matched without regard to case or outer spaces, but stored as typed. The save
    // has to wait for the merge: before it there is no "Meu Morph" to find, and a new id would
    // leave two presets of that name.
    saveTavrixMorphAsUserPreset(store, card, QStringLiteral(" meu morph "), TavrixMorphSettings::fromA(card), std::nullopt,
                                [&saved] { saved = true; });
    release();
    QDeadlineTimer deadline(30000);  // a guard against a hang, not a timing check
    while (!(merged && saved) && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(merged && saved);
    std::vector<QString> ids;
    std::vector<QString> names;
    for (const auto& p : store.loadAll()) {
        ids.push_back(p.id);
        names.push_back(p.name);
    }
    // One preset of that name: the restored one, replaced under its own id.
    EXPECT_THAT(names, ::testing::ElementsAre(QStringLiteral("Timbre 2 \"é\" \\ /"), QStringLiteral(" meu morph ")));
    // It keeps the id ...001 of the restored preset.
    EXPECT_THAT(ids, ::testing::ElementsAre(QStringLiteral("1700000000000002"), QStringLiteral("1700000000000001")));
}

TEST_F(UserPresetListTest, AMirrorReadAheadIsReadAgainWhenTheFileChangedSince) {
    ListJson file = ListJson::object();
    file[kListPresetsKey.toStdString()] = ListJson::array({listPreset(1)});
    writeVaultFile(QByteArray::fromStdString(file.dump(1)));
    vault->readAhead();
    bool readAheadDone = false;
    // Empty work queued after the read-ahead; its answer means that the read-ahead is over, so the
    // change below surely comes later.
    vault->onFileThread([] {}, [&readAheadDone] { readAheadDone = true; });  // behind the read-ahead
    QDeadlineTimer deadline(30000);  // a guard against a hang, not a timing check
    while (!readAheadDone && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(readAheadDone);

    file[kListPresetsKey.toStdString()].push_back(listPreset(2));
    writeVaultFile(QByteArray::fromStdString(file.dump(1)));
    // The text read ahead holds one preset, so a restore that used it would answer 1; 2 shows that
    // the changed file was read again.
    EXPECT_EQ(restoreNow(), 2);
    EXPECT_EQ(ListJson::parse(prefText(kListPresetsKey)), ListJson::array({listPreset(1), listPreset(2)}));
}

}  // namespace
}  // namespace tavrix
