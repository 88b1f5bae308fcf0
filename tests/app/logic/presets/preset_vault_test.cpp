/*
 * Checks how user presets and song boards move between two stores: a preference file, where each
 * section is JSON text under a key, and a vault file on disk that mirrors those sections. A save
 * goes into the preference first and is then queued on the vault; a restore goes the other way,
 * adding vault items whose ids the preference lacks and writing the result back to the file. Vault
 * jobs run in a queue, so the fixtures wait for it to go idle before they look at callbacks or
 * files. The preference file has to be read before a restore or a save may write. Later tests
 * drive the same pieces through the app's start-up steps and its quit wait.
 */
#include "core/prefs/preference_store.h"
#include "core/state/provider_container.h"
#include "composition/app_shutdown.h"
#include "composition/app_startup.h"
#include "core/startup/startup_sequence.h"
#include "core/state/provider_container.h"
#include "features/presets/domain/tavrix_preset_values.h"
#include "features/presets/domain/tavrix_user_preset.h"
#include "features/presets/infrastructure/tavrix_preset_vault.h"
#include "features/presets/infrastructure/tavrix_user_preset_store.h"
#include "features/songs/infrastructure/tavrix_song_preset_store.h"
#include "support/preset_vault_json.h"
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

#include <vector>

#include <sys/stat.h>

namespace tavrix {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The same key names the text in the preference store and the array in the vault file, so one
// constant serves to set up and compare both sides.
const QString kPresetsKey = QStringLiteral("tavrix_user_presets_v1");
const QString kBoardsKey = QStringLiteral("tavrix_song_boards_v1");

// The order it returns means something because Json here is ordered_json, which keeps insertion
// order. With plain nlohmann::json the keys would come back sorted and the checks on key order
// would prove nothing.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Goes through the real toJson, so the object has the shape the store itself writes, including a
// null cabinetIrId. Tests compare whole objects with it, which works because the values are the
// same from call to call. Ids and names must stay Latin-1.
Json userPreset(const char* id, const char* name = "P") {
    return TavrixUserPreset{QString::fromLatin1(id), QString::fromLatin1(name), TavrixPresetValues(QStringLiteral("v")),
                            std::nullopt}
        .toJson();
}

// Gives each test a temporary folder with one vault and one loaded preference store, both
// replaceable mid-test. The helpers that save and restore wait for the vault, so a test can read
// the files straight afterwards. Vault log lines collect in logs across vault changes until a test
// clears them.
class VaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // The vault comes before the preferences, so a derived fixture's useVault runs once while
        // prefs is still null; usePreferences then calls preferencesChanged, which lets it rebuild
        // over the real store.
        useVault(root.filePath(QStringLiteral("docs/TAVRIX Guitar/Presets")));
        // The lambda reads the member when it runs, not when it is registered, so it can be set up
        // here before a test swaps the vault.
        container.overrideWith(tavrixPresetVaultProvider, [this](ProviderRef&) { return vault; });
        usePreferences();
        container.overrideWith(preferenceStoreProvider, [this](ProviderRef&) { return prefs; });
    }
    void TearDown() override {
        // The log sink pushes into logs, and logs is declared after vault and so destroyed before
        // it. A job still running past this point could write into a dead vector, or into a
        // temporary folder already being removed.
        EXPECT_TRUE(vault->waitForIdle());
        if (prefs) prefs->flush();
    }
    // A vault over `at`, in place of the one before (once that one is idle).
    virtual void useVault(const QString& at) {
        if (vault) {
            // The old vault's queued jobs may still log through this fixture or write to the old
            // folder, so they have to end before the pointer is replaced.
            EXPECT_TRUE(vault->waitForIdle());
        }
        folder = at;
        vault = std::make_shared<TavrixPresetVault>(folder);
        // Lines from a replaced vault stay in logs. Tests that count lines after a change of vault
        // have to allow for them or clear the list.
        vault->setLogSink([this](const QString& line) { logs.push_back(line.toStdString()); });
    }
    // A fresh preference store over its own file (a new one simulates a lost store).
    void usePreferences(const QString& name = QStringLiteral("prefs.json")) {
        prefs = std::make_shared<PreferenceStore>(root.filePath(name));
        // The file usually does not exist yet. Loading is still needed, because a restore skips
        // its work and the preset store refuses to write while the preferences count as unread.
        prefs->load();
        preferencesChanged();
    }
    // What works over `prefs` follows a new one.
    virtual void preferencesChanged() {}
    // The app's container over `prefs` and `vault`.
    void provide(ProviderContainer& container) const {
        // The shared pointers are copied into the lambdas, so the container keeps this pair even
        // if the test later gives the fixture another vault or store.
        container.overrideWith(preferenceStoreProvider, [prefs = prefs](ProviderRef&) { return prefs; });
        container.overrideWith(tavrixPresetVaultProvider, [vault = vault](ProviderRef&) { return vault; });
    }
    QString file() const { return folder + QStringLiteral("/tavrix_presets.json"); }
    // A file that cannot be opened gives a null value, and broken text gives a discarded value
    // instead of an exception, because parsing runs with exceptions off.
    Json fileJson(const QString& path) const {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return Json();
        const QByteArray bytes = f.readAll();
        return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    }
    // A missing file and an empty one look the same here, so tests that care about the difference
    // check existence separately.
    QByteArray fileText(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Creates the parent folders first, so a test can plant a vault file before any vault has
    // written there. A failed ASSERT returns from this helper alone; the calling test goes on. The
    // text reaches the disk when f closes at the end of the scope.
    void writeText(const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // The done flag says that the job ended, not that it wrote: the callback comes after a failed
    // write too, which the failure tests rely on. Waiting here also keeps the reference to the
    // local flag valid until the callback has run.
    void saveSection(const QString& key, Json items) {
        bool done = false;
        vault->saveSection(key, std::move(items), [&done] { done = true; });
        ASSERT_TRUE(vault->waitForIdle());
        ASSERT_TRUE(done);
    }
    int restore() {
        // Minus one marks a callback that never came. A restore that fails or is skipped still
        // reports 0, so the two cases stay apart in a test.
        int count = -1;
        vault->restore(prefs, [&count](int n) { count = n; });
        EXPECT_TRUE(vault->waitForIdle());
        return count;
    }
    // A missing key gives null. Text that is not JSON throws, so tests that plant broken text
    // compare the raw string instead.
    Json prefArray(const QString& key) const {
        const auto text = prefs->getString(key);
        if (!text) return Json();
        return Json::parse(text->toStdString());
    }

    // Declared first and therefore destroyed last, so the folder outlives the vault and the
    // preference store that write into it.
    QTemporaryDir root;
    QString folder;
    std::shared_ptr<TavrixPresetVault> vault;
    ProviderContainer container;
    std::vector<std::string> logs;
    std::shared_ptr<PreferenceStore> prefs;
};

TEST_F(VaultTest, FirstWriteCreatesTheFileWithoutBackupAndTheSecondKeepsTheFirstInBak) {
    saveSection(kPresetsKey, Json::array({userPreset("1")}));
    ASSERT_TRUE(QFile::exists(file()));
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".bak")));
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".tmp")));
    const Json first = fileJson(file());
    // The section being saved takes the first place, and the version and time follow it. Since
    // keys keep their places on later writes, this first save fixes the order for the file's life.
    EXPECT_THAT(keysOf(first), ElementsAre("tavrix_user_presets_v1", "version", "savedAt"));
    EXPECT_EQ(first["version"], 1);
    const std::string savedAt = first["savedAt"];
    // Ten characters of date, the T at index 10, eight of time at 11 to 18, the dot at 19 and
    // three digits of milliseconds make 23. A zone suffix would make it longer.
    EXPECT_EQ(savedAt.size(), 23u) << savedAt;  // yyyy-MM-ddTHH:mm:ss.zzz, no zone
    EXPECT_EQ(savedAt[10], 'T');
    EXPECT_EQ(savedAt[19], '.');
    const QByteArray firstText = fileText(file());
    EXPECT_TRUE(firstText.startsWith("{\n \"tavrix_user_presets_v1\": [\n  {"));  // one space per level

    saveSection(kBoardsKey, Json::array({Json{{"id", "b1"}}}));
    // Compared byte for byte: the backup is the earlier text itself, not a fresh dump of the same
    // data, which could differ in spacing.
    EXPECT_EQ(fileText(file() + QStringLiteral(".bak")), firstText);
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".tmp")));
    // A section mirrored later follows "savedAt"; other keys keep their places.
    EXPECT_THAT(keysOf(fileJson(file())),
                ElementsAre("tavrix_user_presets_v1", "version", "savedAt", "tavrix_song_boards_v1"));
}

// Follows a key the vault does not know through a normal save, a read of a broken file and the
// save that repairs it. The extra key is written straight into the file, carried along by the next
// save, and then survives in the backup once the main file is spoiled.
TEST_F(VaultTest, ACorruptFileIsReadFromTheBackupAndOtherKeysAreCarried) {
    saveSection(kPresetsKey, Json::array({userPreset("1")}));
    Json withExtra = fileJson(file());
    withExtra["extra"] = "kept";
    writeText(file(), QByteArray::fromStdString(withExtra.dump(1)));
    saveSection(kBoardsKey, Json::array());  // .bak now holds the text with "extra"
    EXPECT_EQ(fileJson(file())["extra"], "kept");
    // The backup at this point holds presets and extra but no boards, because it was taken before
    // the boards section was added. Whatever is read next must therefore come from it.
    writeText(file(), "{ not json");
    const auto read = test::presetVaultJson(*vault);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ((*read)["extra"], "kept");
    EXPECT_EQ((*read)[kPresetsKey.toStdString()], Json::array({userPreset("1")}));

    // A save changes one section and has to carry the others, so it starts from what it can read.
    // With the main file broken that is the backup; starting from an empty object would lose the
    // preset and the extra key.
    saveSection(kBoardsKey, Json::array({Json{{"id", "b2"}}}));
    const Json repaired = fileJson(file());
    EXPECT_EQ(repaired["extra"], "kept");
    EXPECT_EQ(repaired[kPresetsKey.toStdString()].size(), 1u);
    EXPECT_EQ(repaired[kBoardsKey.toStdString()][0]["id"], "b2");
}

TEST_F(VaultTest, WriteFailuresAreLoggedAndSwallowed) {
    writeText(root.filePath(QStringLiteral("blocker")), "file");
    // A regular file stands where a parent folder is needed, so the folder cannot be created,
    // whatever rights the test runs with.
    useVault(root.filePath(QStringLiteral("blocker/Presets")));  // a file where a folder should be
    saveSection(kPresetsKey, Json::array());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_THAT(logs[0], HasSubstr("TAVRIX COFRE: não gravou (tavrix_user_presets_v1): "));
    // The failure shows in the log and the count is 0, not the helper's minus one: the callback
    // still comes, so a caller waiting on it is not left hanging.
    EXPECT_EQ(restore(), 0);
    EXPECT_THAT(logs.back(), HasSubstr("TAVRIX COFRE: restauração falhou: "));
}

// With no file on disk there is nothing to add, but the restore still writes the preference's
// sections out. The boards key was never set in the preferences and is mirrored as an empty array
// instead of being left out.
TEST_F(VaultTest, RestoreWithoutVaultAddsNothingAndMirrorsThePreferences) {
    prefs->setString(kPresetsKey, QString::fromStdString(Json::array({userPreset("1")}).dump()));
    EXPECT_EQ(restore(), 0);
    const Json vault = fileJson(file());
    EXPECT_EQ(vault[kPresetsKey.toStdString()], Json::array({userPreset("1")}));
    EXPECT_EQ(vault[kBoardsKey.toStdString()], Json::array());
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "TAVRIX COFRE: " + file().toStdString() + " — 0 item(ns) restaurado(s)");
}

// The preference's version of an item wins over the vault's. Preset 2 stays LOCAL and first, 1 and
// 3 are appended in vault order, and both boards are new.
TEST_F(VaultTest, RestoreAddsMissingItemsAndKeepsPresentOnes) {
    Json local = userPreset("2", "LOCAL");
    prefs->setString(kPresetsKey, QString::fromStdString(Json::array({local}).dump()));
    Json vault = Json::object();
    vault[kPresetsKey.toStdString()] =
        Json::array({userPreset("1"), userPreset("2", "FROM VAULT"), userPreset("3")});
    vault[kBoardsKey.toStdString()] =
        Json::array({Json{{"id", "b1"}, {"songName", "x"}}, Json{{"id", "b2"}, {"songName", "y"}}});
    writeText(file(), QByteArray::fromStdString(vault.dump()));

    // Two presets (1 and 3) and two boards (b1 and b2) make 4; preset 2 is not counted because its
    // id is already there.
    EXPECT_EQ(restore(), 4);
    const Json presets = prefArray(kPresetsKey);
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[0], local);  // unchanged, still first
    EXPECT_EQ(presets[1]["id"], "1");
    EXPECT_EQ(presets[2]["id"], "3");
    EXPECT_EQ(prefArray(kBoardsKey).size(), 2u);
    // The file now holds the merged list, so the vault's own text for preset 2 has been replaced
    // by the local one.
    EXPECT_EQ(fileJson(file())[kPresetsKey.toStdString()], presets);
    EXPECT_EQ(logs.back(), "TAVRIX COFRE: " + file().toStdString() + " — 4 item(ns) restaurado(s)");
    EXPECT_EQ(restore(), 0);  // nothing left to add
}

// An item is judged by the rules of the section it belongs to, and one bad item does not stop its
// neighbours. Of five presets only 6 passes, and of seven board entries only b9, which gives the
// count of 2.
TEST_F(VaultTest, RestoreRejectsItemsTheirReadersRefuse) {
    Json badValues = userPreset("5");
    // A string where the reader wants another type is enough to refuse the whole preset, even
    // though its id and its other values are fine.
    badValues["values"]["delayOn"] = "yes";
    Json vault = Json::object();
    vault[kPresetsKey.toStdString()] = Json::array({
        "not an object",
        Json{{"name", "no id"}, {"values", Json{{"id", "v"}}}},
        Json{{"id", "4"}, {"name", "no values"}},
        badValues,
        userPreset("6"),
    });
    // A board is taken back only when the board reader accepts it.
    const Json goodBoard{{"id", "b9"}, {"songName", "S"}};
    // This slot makes board b6 unreadable although the board's own id and song name are good: a
    // slot the reader refuses takes its board down with it.
    const Json slotWithoutName{{"baseSource", "factory"}, {"basePresetId", "p"}, {"values", Json{{"id", "v"}}}};
    vault[kBoardsKey.toStdString()] = Json::array({Json{{"songName", "no id"}}, Json{{"id", 7}, {"songName", "S"}}, 3,
                                                   Json{{"id", "b8"}}, Json{{"id", "b7"}, {"songName", "S"}, {"slots", 5}},
                                                   Json{{"id", "b6"}, {"songName", "S"}, {"slots", Json::array({slotWithoutName})}},
                                                   goodBoard});
    writeText(file(), QByteArray::fromStdString(vault.dump()));
    EXPECT_EQ(restore(), 2);
    EXPECT_EQ(prefArray(kPresetsKey), Json::array({userPreset("6")}));
    EXPECT_EQ(prefArray(kBoardsKey), Json::array({goodBoard}));
    // The store keeps working on what came back.
    EXPECT_EQ(TavrixUserPresetStore(prefs).loadAll().size(), 1u);

    // A section that is not an array is ignored.
    vault[kPresetsKey.toStdString()] = Json{{"id", "x"}};
    writeText(file(), QByteArray::fromStdString(vault.dump()));
    // The presets section is now an object and is passed over without an error. The boards are
    // still read, but b9 came back in the first restore, so nothing is added there either.
    EXPECT_EQ(restore(), 0);
}

// A collector's vault is read beside the preference's list: what comes back, in what order, and
// what is refused are those of a small one.
TEST_F(VaultTest, ALargeVaultRestoresAsASmallOneDoes) {
    // Ids 5 and 300 are also in the vault. They keep their local text and their places at the
    // front, so expected starts as this list and grows by the other 398 items.
    const Json local = Json::array({userPreset("5", "LOCAL"), userPreset("300", "LOCAL")});
    Json items = Json::array();
    Json expected = local;
    // Few items with long notes: the size is what sends the vault apart, and few items keep the
    // test quick under a sanitizer.
    for (int i = 0; i < 400; ++i) {
        const std::string id = std::to_string(i);
        if (i == 10) items.push_back("not an object");
        if (i == 20) items.push_back(Json{{"id", "bad"}, {"name", "no values"}});
        Json item = userPreset(id.c_str());
        // 400 notes of 2800 characters come to 1,120,000 bytes, above the 1,048,576 that the size
        // check below demands, before the rest of each object is counted.
        item["notes"] = std::string(2800, 'n');
        items.push_back(item);
        if (id != "5" && id != "300") expected.push_back(item);
    }
    Json onDisk = Json::object();
    onDisk[kPresetsKey.toStdString()] = items;
    const std::string text = onDisk.dump();
    ASSERT_GE(text.size(), std::size_t(1) << 20) << "the vault must be large enough to be read apart";
    // Read ahead while the preference file is read, as at a start, and read by the restore itself.
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "read ahead" : "read at the restore");
        // Both rounds have to start alike. The first one fills the preference and rewrites the
        // vault file, so the list, the file and the log are all put back before the second.
        prefs->setString(kPresetsKey, QString::fromStdString(local.dump()));
        writeText(file(), QByteArray::fromStdString(text));
        logs.clear();
        if (ahead) vault->readAhead();

        // 400 valid items less the two whose ids the preference already has. The string and the
        // object without values are refused and not counted.
        EXPECT_EQ(restore(), 398);
        EXPECT_EQ(prefArray(kPresetsKey), expected);
        std::size_t refusals = 0;
        for (const std::string& line : logs) refusals += line.find("item recusado") != std::string::npos ? 1 : 0;
        // One line for each of the two planted bad items. They are counted before the second
        // restore below, whose lines would otherwise mix in.
        EXPECT_EQ(refusals, 2u);
        EXPECT_EQ(restore(), 0);
    }
}

TEST_F(VaultTest, TheAppStartUpRestoresTheVaultBeforeItFinishes) {
    Json vault = Json::object();
    vault[kPresetsKey.toStdString()] = Json::array({userPreset("1")});
    writeText(file(), QByteArray::fromStdString(vault.dump()));
    // A container of the test's own, hiding the fixture's member, so the start-up steps run over a
    // fresh one that has just this test's vault and preferences.
    ProviderContainer container;
    StartupSequence startup;
    provide(container);
    addAppStartupSteps(startup, container);
    bool finished = false;
    startup.run([&finished] { finished = true; });
    // The steps finish through the event loop, so the loop below has to turn it; simply blocking
    // would never let them complete.
    QDeadlineTimer deadline(120000);  // a guard against a hang, not a timing check
    while (!finished && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(finished);
    // Index 1 is the restore step and index 0 the preference read before it. The indices follow
    // the order in which the steps are added, so a step put in front of them would shift this
    // check.
    EXPECT_EQ(startup.outcome(1), StartupSequence::Outcome::completed);
    EXPECT_EQ(prefArray(kPresetsKey), Json::array({userPreset("1")}));
}

// Opening the temporary name for writing in the plain way would follow the link and overwrite the
// victim. The save has to remove or replace the link, leave its target alone and still finish as a
// normal write with a backup.
TEST_F(VaultTest, ALinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
    saveSection(kPresetsKey, Json::array({userPreset("1")}));
    const QByteArray firstText = fileText(file());
    const QString victim = root.filePath(QStringLiteral("victim"));
    writeText(victim, "keep");
    ASSERT_TRUE(QFile::link(victim, file() + QStringLiteral(".tmp")));

    saveSection(kPresetsKey, Json::array({userPreset("2")}));
    EXPECT_EQ(fileText(victim), QByteArray("keep"));
    // If the link itself were renamed into place, the vault file would become a link to the victim
    // and later saves would go there.
    EXPECT_FALSE(QFileInfo(file()).isSymLink());
    EXPECT_EQ(fileJson(file())[kPresetsKey.toStdString()], Json::array({userPreset("2")}));
    EXPECT_EQ(fileText(file() + QStringLiteral(".bak")), firstText);
    EXPECT_FALSE(QFileInfo::exists(file() + QStringLiteral(".tmp")));
    // QFileInfo::exists follows links and is false for one whose target is missing, so a leftover
    // link needs its own check.
    EXPECT_FALSE(QFileInfo(file() + QStringLiteral(".tmp")).isSymLink());
    EXPECT_THAT(logs, IsEmpty());
}

TEST_F(VaultTest, ALinkAtTheBackupNameIsReplacedNeverWrittenThrough) {
    // The two cases fail in different ways if the link is followed: with a dangling link the
    // target would be created, with an existing one its content would be replaced.
    const struct {
        const char* name;
        bool targetExists;
    } cases[] = {{"dangling", false}, {"existing", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useVault(root.filePath(QStringLiteral("link-%1/Presets").arg(QLatin1String(c.name))));
        const QString target = root.filePath(QStringLiteral("target-%1").arg(QLatin1String(c.name)));
        if (c.targetExists) writeText(target, "keep");
        saveSection(kPresetsKey, Json::array({userPreset("1")}));
        // Planted after the first save because that save makes no backup, so the name is still
        // free and the link can be created.
        ASSERT_TRUE(QFile::link(target, file() + QStringLiteral(".bak")));
        logs.clear();

        QByteArray previous;
        // The first of the three saves meets the link, the other two meet the ordinary backup that
        // took its place. After the last one the backup must hold the text with id 3, which is
        // what previous was set to just before 4 was saved.
        for (const char* id : {"2", "3", "4"}) {
            previous = fileText(file());
            saveSection(kPresetsKey, Json::array({userPreset(id)}));
            EXPECT_EQ(fileJson(file())[kPresetsKey.toStdString()], Json::array({userPreset(id)})) << id;
        }
        EXPECT_THAT(logs, IsEmpty());
        EXPECT_FALSE(QFileInfo(file() + QStringLiteral(".bak")).isSymLink());
        EXPECT_EQ(fileText(file() + QStringLiteral(".bak")), previous);
        if (c.targetExists) {
            EXPECT_EQ(fileText(target), QByteArray("keep"));
        } else {
            EXPECT_FALSE(QFileInfo::exists(target));
        }
    }
}

// Log lines count failures, while the event marks the start of a run of them. Three saves and a
// restore fail in a row, giving four lines and one announcement; a good write ends the run, so the
// next failure is announced again.
TEST_F(VaultTest, AFailedWriteIsAnnouncedOncePerRunOfFailures) {
    const QString blocker = root.filePath(QStringLiteral("blocker"));
    useVault(blocker + QStringLiteral("/Presets"));
    std::vector<std::string> announced;
    const auto connection = QObject::connect(vault->events(), &TavrixPresetVaultEvents::writeFailed,
                                             [&announced](const QString& why) { announced.push_back(why.toStdString()); });

    writeText(blocker, "file");  // a file where a folder should be
    for (int i = 0; i < 3; ++i) saveSection(kPresetsKey, Json::array());
    EXPECT_EQ(restore(), 0);  // its write fails too, within the same run
    EXPECT_EQ(announced.size(), 1u);
    EXPECT_EQ(logs.size(), 4u);

    // With the blocking file gone the vault can create the folder itself, and this save succeeds.
    // That success is what closes the first run of failures.
    ASSERT_TRUE(QFile::remove(blocker));
    saveSection(kPresetsKey, Json::array());
    EXPECT_EQ(announced.size(), 1u);

    // The good save left a real folder at this path, so it has to go before a file can take the
    // name and block the vault again.
    ASSERT_TRUE(QDir(blocker).removeRecursively());
    writeText(blocker, "file");
    saveSection(kBoardsKey, Json::array());
    saveSection(kBoardsKey, Json::array());
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_THAT(announced[1], HasSubstr("blocker"));
    // The slot holds a reference to a local vector, while the vault outlives the test body until
    // TearDown.
    QObject::disconnect(connection);
}

TEST_F(VaultTest, RestoreWritesNothingBeforeThePreferenceFileIsRead) {
    // Presets saved but not yet mirrored: only the preference file has "a".
    const QString path = root.filePath(QStringLiteral("late.json"));
    Json onDisk = Json::object();
    // The preference file holds a section as a string containing JSON, so the array is dumped once
    // here and the outer object dumps it again as text. The vault file below holds the array
    // directly.
    onDisk[kPresetsKey.toStdString()] = Json::array({userPreset("a")}).dump();
    writeText(path, QByteArray::fromStdString(onDisk.dump()));
    prefs = std::make_shared<PreferenceStore>(path);  // not read yet
    Json vault = Json::object();
    vault[kPresetsKey.toStdString()] = Json::array({userPreset("b")});
    writeText(file(), QByteArray::fromStdString(vault.dump()));
    const QByteArray vaultText = fileText(file());

    // Unread preferences look empty, yet the file holds preset a. Merging now would set the key to
    // b alone and mirror that, so the restore has to leave both sides as they are.
    EXPECT_EQ(restore(), 0);
    ASSERT_FALSE(logs.empty());
    EXPECT_THAT(logs.back(), HasSubstr("TAVRIX COFRE: restauração pulada: preferências ainda não lidas"));
    EXPECT_FALSE(prefs->containsKey(kPresetsKey));
    EXPECT_EQ(fileText(file()), vaultText);

    ASSERT_TRUE(prefs->load());
    EXPECT_EQ(prefArray(kPresetsKey), Json::array({userPreset("a")}));
    // Once the file is read, the next restore adds what the vault holds.
    EXPECT_EQ(restore(), 1);
    // Preset a was in the preference and keeps its place; b is the one item the vault adds, after
    // it.
    EXPECT_EQ(prefArray(kPresetsKey), Json::array({userPreset("a"), userPreset("b")}));
}

// The preference read is held back past its limit, so start-up moves on and the restore step meets
// an unread store. It has to skip, and the late read must then bring preset a in without b mixed
// into it.
TEST_F(VaultTest, AStartUpWhosePreferenceReadPassedItsLimitSkipsTheRestore) {
    // A preference read that hangs until the test lets it go.
    const QString path = root.filePath(QStringLiteral("slow.json"));
    prefs = std::make_shared<PreferenceStore>(path);
    // Shared with the hook, so the semaphore lives as long as the store that may still be waiting
    // on it.
    auto readMayGo = std::make_shared<QSemaphore>();
    prefs->setBeforeReadForTest([readMayGo] { readMayGo->acquire(); });
    Json vault = Json::object();
    vault[kPresetsKey.toStdString()] = Json::array({userPreset("b")});
    writeText(file(), QByteArray::fromStdString(vault.dump()));

    // Limits pass only when the test moves this clock, so no real waiting is involved and the
    // order of events is fixed.
    auto timers = std::make_shared<testing::FakeStartupTimers>();
    ProviderContainer container;
    StartupSequence startup(timers);
    provide(container);
    addAppStartupSteps(startup, container);
    bool finished = false;
    startup.run([&finished] { finished = true; });
    timers->advanceTo(kPreferenceLoadLimitMs);
    // Let the restore step run to its end before the preference read may land.
    QDeadlineTimer restoreDeadline(120000);  // a guard against a hang
    while (startup.outcome(1) == StartupSequence::Outcome::running && !restoreDeadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Taken now, before the read is let go, so the result belongs to a restore that ran against
    // unread preferences.
    const auto restoreOutcome = startup.outcome(1);

    // The read lands late: presets saved but not yet mirrored.
    Json onDisk = Json::object();
    onDisk[kPresetsKey.toStdString()] = Json::array({userPreset("a")}).dump();
    // Written before the release, so the held read finds this content when it goes on.
    writeText(path, QByteArray::fromStdString(onDisk.dump()));
    readMayGo->release();
    timers->advanceTo(kPreferenceLoadLimitMs + kLegacyMergeLimitMs);
    QDeadlineTimer deadline(120000);  // a guard against a hang, not a timing check
    // The read's completion arrives through the event loop after its limit.
    while ((!finished || startup.outcome(0) != StartupSequence::Outcome::completedLate) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(finished);
    ASSERT_EQ(startup.outcome(0), StartupSequence::Outcome::completedLate);
    ASSERT_TRUE(prefs->isLoaded());

    // A skipped restore still counts as completed; the log line is what tells it from one that did
    // its work.
    EXPECT_EQ(restoreOutcome, StartupSequence::Outcome::completed);
    EXPECT_THAT(logs, ::testing::Contains(HasSubstr("TAVRIX COFRE: restauração pulada")));
    EXPECT_EQ(prefArray(kPresetsKey), Json::array({userPreset("a")}));
}

TEST_F(VaultTest, EachContainerHasItsOwnVault) {
    // A second app in the same process, its vault in another folder.
    const QString otherFolder = root.filePath(QStringLiteral("other/Presets"));
    ProviderContainer other;
    other.overrideWith(tavrixPresetVaultProvider,
                       [otherFolder](ProviderRef&) { return std::make_shared<TavrixPresetVault>(otherFolder); });
    // The provider's lambda builds a new vault whenever it runs. The test needs the container to
    // keep this first one, since the store below writes to it and finishPendingWrites later waits
    // on the container's own.
    const auto otherVault = other.read(tavrixPresetVaultProvider);
    const auto otherPrefs = std::make_shared<PreferenceStore>(root.filePath(QStringLiteral("other/prefs.json")));
    otherPrefs->load();
    other.overrideWith(preferenceStoreProvider, [otherPrefs](ProviderRef&) { return otherPrefs; });
    ASSERT_EQ(container.read(tavrixPresetVaultProvider), vault);
    ASSERT_NE(otherVault, vault);

    // A job of this app's vault that never ends holds neither the other's queue nor its quit.
    TavrixPresetVault::Finished hung;
    // The job moves its finished callback out and returns without calling it, so the queue counts
    // as busy until the test calls hung itself.
    vault->serial([&hung](TavrixPresetVault::Finished finished) { hung = std::move(finished); });
    EXPECT_TRUE(writesStillPending(container));
    EXPECT_FALSE(writesStillPending(other));
    bool mirrored = false;
    TavrixUserPresetStore(otherPrefs, otherVault)
        .save(QStringLiteral("A"), TavrixPresetValues(QStringLiteral("v")), std::nullopt, QStringLiteral("a"),
              [&mirrored](std::optional<TavrixUserPreset> saved, QString) { mirrored = saved.has_value(); });
    ASSERT_TRUE(finishPendingWrites(other, 60000));
    EXPECT_TRUE(mirrored);
    EXPECT_EQ(fileJson(otherFolder + QStringLiteral("/tavrix_presets.json"))[kPresetsKey.toStdString()].size(), 1u);
    // The first app's folder stays untouched: its only job was the hung one, and the other app's
    // preset went to the other folder.
    EXPECT_FALSE(QFile::exists(file()));
    // A filled callback shows that the job really started. Calling it frees the queue, without
    // which TearDown would wait for this vault in vain.
    ASSERT_TRUE(hung);
    hung();
}

TEST_F(VaultTest, AStoreWithoutAVaultReadsAndRefusesToWrite) {
    prefs->setString(kPresetsKey, QString::fromStdString(Json::array({userPreset("1")}).dump()));
    const TavrixUserPresetStore presets(prefs);
    EXPECT_EQ(presets.loadAll().size(), 1u);
    QString presetError;
    // With no vault to mirror into, a write is refused whole instead of changing the preference
    // alone, which would let the two stores drift apart. The error is there when the call returns,
    // with no wait in between.
    TavrixUserPresetStore(presets).remove(QStringLiteral("1"), [&presetError](QString e) { presetError = e; });
    QString boardError;
    TavrixSongPresetStore(prefs).saveAll({}, [&boardError](QString e) { boardError = e; });
    EXPECT_THAT(presetError.toStdString(), HasSubstr("nothing was written"));
    EXPECT_THAT(boardError.toStdString(), HasSubstr("nothing was written"));
    EXPECT_EQ(presets.loadAll().size(), 1u);
    EXPECT_FALSE(prefs->containsKey(TavrixSongPresetStore::kKey));
    EXPECT_TRUE(vault->isIdle());
}

// ---- The store ----

class UserPresetStoreTest : public VaultTest {
protected:
    // A new vault brings its own clock and its own queue, so the clock is set on it again and the
    // store rebuilt over it. The lambda reads clockValue at each call, which lets a test move time
    // by assigning the member.
    void useVault(const QString& at) override {
        VaultTest::useVault(at);
        vault->setPresetIdClock([this] { return clockValue; });
        store = TavrixUserPresetStore(prefs, vault);
    }
    void SetUp() override {
        VaultTest::SetUp();
        clockValue = 1'000'000;
    }
    // The store holds the preference pointer it was built with, so without this a test that swaps
    // prefs would go on writing to the old one.
    void preferencesChanged() override { store = TavrixUserPresetStore(prefs, vault); }
    // For saves that should succeed: an error fails the test here. The wait lets the callback run
    // while the locals it refers to still exist, and the starting text "not called" turns a
    // missing callback into a failure too. If nothing was saved, an empty preset is returned so
    // the test can go on to its own checks.
    TavrixUserPreset save(const QString& name, const TavrixPresetValues& values,
                          std::optional<QString> cabinet = std::nullopt, std::optional<QString> existing = std::nullopt) {
        std::optional<TavrixUserPreset> saved;
        QString error = QStringLiteral("not called");
        store.save(name, values, cabinet, existing, [&](std::optional<TavrixUserPreset> s, QString e) {
            saved = std::move(s);
            error = e;
        });
        EXPECT_TRUE(vault->waitForIdle());
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return saved.value_or(TavrixUserPreset{{}, {}, TavrixPresetValues(QString()), {}});
    }
    // Reads the preference side and not the vault file, and lists just the entries the reader
    // accepts; stored items it skips do not appear.
    std::vector<QString> storedIds() const {
        std::vector<QString> ids;
        for (const auto& p : store.loadAll()) ids.push_back(p.id);
        return ids;
    }

    // Starts over nothing because the vault and the preferences are made in SetUp, which replaces
    // it before a test body runs.
    TavrixUserPresetStore store{nullptr};  // over `prefs` and `vault`
    qint64 clockValue = 0;
};

// An id is the clock's value unless that is not above the last one given, in which case it is the
// last plus one. A gets 1000000, B at the same instant 1000001, C with the clock at 5 gets
// 1000002, and D takes 9000000 as the clock has moved ahead again.
TEST_F(UserPresetStoreTest, SavesGetDistinctIncreasingIdsEvenWhenTheClockStallsOrStepsBack) {
    const TavrixPresetValues values(QStringLiteral("v"));
    const auto a = save(QStringLiteral("A"), values);
    const auto b = save(QStringLiteral("B"), values);  // same microsecond
    clockValue = 5;                                    // clock stepped back
    const auto c = save(QStringLiteral("C"), values);
    EXPECT_EQ(a.id, QStringLiteral("1000000"));
    EXPECT_EQ(b.id, QStringLiteral("1000001"));
    EXPECT_EQ(c.id, QStringLiteral("1000002"));
    EXPECT_THAT(storedIds(), ElementsAre("1000000", "1000001", "1000002"));
    clockValue = 9'000'000;
    EXPECT_EQ(save(QStringLiteral("D"), values).id, QStringLiteral("9000000"));
}

TEST_F(UserPresetStoreTest, EachAppsListGivesIdsByItsOwnVaultsClock) {
    // Another app in the process, over its own preference store and vault with a clock of its own:
    // neither list follows the other's clock or the other's last id.
    auto otherPrefs = std::make_shared<PreferenceStore>(root.filePath(QStringLiteral("other.json")));
    otherPrefs->load();
    auto otherVault = std::make_shared<TavrixPresetVault>(root.filePath(QStringLiteral("other/Presets")));
    // Fixed far below the fixture's clock. If the last id were shared, B would become 2000001 and
    // C 2000002; kept apart, B is 500 and C 2000001.
    otherVault->setPresetIdClock([] { return qint64(500); });
    const TavrixPresetValues values(QStringLiteral("v"));
    clockValue = 2'000'000;
    EXPECT_EQ(save(QStringLiteral("A"), values).id, QStringLiteral("2000000"));
    std::optional<TavrixUserPreset> other;
    TavrixUserPresetStore(otherPrefs, otherVault)
        .save(QStringLiteral("B"), values, std::nullopt, std::nullopt,
              [&other](std::optional<TavrixUserPreset> saved, QString) { other = std::move(saved); });
    EXPECT_TRUE(otherVault->waitForIdle());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->id, QStringLiteral("500"));
    EXPECT_EQ(save(QStringLiteral("C"), values).id, QStringLiteral("2000001"));
    // TearDown flushes only the fixture's own preferences, so this store is flushed here while the
    // temporary folder still exists.
    otherPrefs->flush();
}

TEST_F(UserPresetStoreTest, ExistingIdReplacesAndMovesToTheEndOrAppends) {
    TavrixPresetValues values(QStringLiteral("v"));
    save(QStringLiteral("A"), values, std::nullopt, QStringLiteral("a"));
    save(QStringLiteral("B"), values, std::nullopt, QStringLiteral("b"));
    values.ampGain = 7;
    // The id decides, not the name: A2 takes the place of the entry with id a, which is dropped
    // from the front and added at the end, so a, b becomes b, a.
    const auto replaced = save(QStringLiteral("A2"), values, QStringLiteral("tavrix_gb_606"), QStringLiteral("a"));
    EXPECT_THAT(storedIds(), ElementsAre("b", "a"));
    const auto all = store.loadAll();
    EXPECT_EQ(all[1].name, QStringLiteral("A2"));
    EXPECT_EQ(all[1].values.ampGain, 7);
    EXPECT_EQ(all[1].cabinetIrId, QStringLiteral("tavrix_gb_606"));
    EXPECT_EQ(all[1], replaced);
    // An id that matches nothing is kept as given and appended; the clock is not asked for a new
    // one.
    save(QStringLiteral("C"), values, std::nullopt, QStringLiteral("zzz"));
    EXPECT_THAT(storedIds(), ElementsAre("b", "a", "zzz"));
    // Mirrored with the same objects, cabinet null written.
    const Json mirrored = fileJson(file())[kPresetsKey.toStdString()];
    EXPECT_EQ(mirrored, prefArray(kPresetsKey));
    EXPECT_TRUE(mirrored[0]["cabinetIrId"].is_null());
    EXPECT_THAT(keysOf(mirrored[0]), ElementsAre("id", "name", "values", "cabinetIrId"));
}

TEST_F(UserPresetStoreTest, DeleteRewritesAndMirrorsEvenWhenNothingMatches) {
    EXPECT_THAT(store.loadAll(), IsEmpty());
    // A key that is present with empty text reads as an empty list, the same as a missing key, and
    // not as broken JSON.
    prefs->setString(kPresetsKey, QString());
    EXPECT_THAT(store.loadAll(), IsEmpty());
    save(QStringLiteral("A"), TavrixPresetValues(QStringLiteral("v")), std::nullopt, QStringLiteral("a"));
    // Deleting the file makes the next mirror visible: if removing an unknown id did nothing at
    // all, the file would still be missing below.
    QFile::remove(file());
    QString error = QStringLiteral("not called");
    store.remove(QStringLiteral("missing"), [&error](QString e) { error = e; });
    ASSERT_TRUE(vault->waitForIdle());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_THAT(storedIds(), ElementsAre("a"));
    EXPECT_EQ(fileJson(file())[kPresetsKey.toStdString()].size(), 1u);
    store.remove(QStringLiteral("a"));
    ASSERT_TRUE(vault->waitForIdle());
    EXPECT_THAT(storedIds(), IsEmpty());
    // Removing the last preset leaves an empty array in the file, which replaces the old section
    // instead of leaving it to be restored later.
    EXPECT_EQ(fileJson(file())[kPresetsKey.toStdString()], Json::array());
}

TEST_F(UserPresetStoreTest, ABadEntryIsSkippedAndKeptWhileTheRestWorks) {
    Json bad = userPreset("bad");
    bad["values"] = "broken";
    // The entry has an id, but its values are text, so the reader skips it. It has to stay in the
    // stored list through later saves, or one save would destroy data that is merely unreadable
    // here.
    prefs->setString(kPresetsKey, QString::fromStdString(Json::array({userPreset("ok"), bad}).dump()));
    EXPECT_THAT(storedIds(), ElementsAre("ok"));
    save(QStringLiteral("N"), TavrixPresetValues(QStringLiteral("v")), std::nullopt, QStringLiteral("new"));
    EXPECT_THAT(storedIds(), ElementsAre("ok", "new"));
    EXPECT_EQ(prefArray(kPresetsKey).size(), 3u);  // the unreadable entry is not thrown away

    // A section that is not an array at all: nothing is written.
    prefs->setString(kPresetsKey, QStringLiteral("{oops"));
    // Reading throws when the section as a whole cannot be parsed, while saving reports the same
    // trouble through its callback. In both cases the text stays as it was, since writing a fresh
    // list would wipe out whatever it held.
    EXPECT_THROW(store.loadAll(), std::runtime_error);
    QString error;
    store.save(QStringLiteral("X"), TavrixPresetValues(QStringLiteral("v")), std::nullopt, std::nullopt,
               [&error](std::optional<TavrixUserPreset> saved, QString e) {
                   EXPECT_FALSE(saved.has_value());
                   error = e;
               });
    ASSERT_TRUE(vault->waitForIdle());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(prefs->getString(kPresetsKey), QStringLiteral("{oops"));
}

// From a, d, bad, b the batch goes step by step: b to the end; then a, giving d, bad, b, a; then c
// is added; then b again, giving d, bad, a, c, b. The unreadable entry keeps its place but does
// not show among the ids read back.
TEST_F(UserPresetStoreTest, ABatchSaveEndsAsSavingOneByOneWithOneWrite) {
    Json bad = userPreset("bad");
    bad["values"] = "broken";
    const QString start = QString::fromStdString(Json::array({userPreset("a"), userPreset("d"), bad, userPreset("b")}).dump());
    TavrixPresetValues loud(QStringLiteral("v"));
    loud.ampGain = 9;
    // Replaced, kept, new, and one id twice: the later one wins and goes last.
    const std::vector<TavrixUserPreset> batch = {
        {QStringLiteral("b"), QStringLiteral("B2"), TavrixPresetValues(QStringLiteral("v")), std::nullopt},
        {QStringLiteral("a"), QStringLiteral("A2"), loud.copy(), QStringLiteral("tavrix_gb_606")},
        {QStringLiteral("c"), QStringLiteral("C"), TavrixPresetValues(QStringLiteral("v")), std::nullopt},
        {QStringLiteral("b"), QStringLiteral("B3"), loud.copy(), std::nullopt},
    };
    prefs->setString(kPresetsKey, start);
    for (const auto& p : batch) save(p.name, p.values, p.cabinetIrId, p.id);
    // The result of the separate saves is the yardstick: the batch is run from the same starting
    // text and has to give the same array, objects and order alike.
    const Json oneByOne = prefArray(kPresetsKey);

    prefs->setString(kPresetsKey, start);
    QString error = QStringLiteral("not called");
    store.saveBatch(batch, [&error](QString e) { error = e; });
    ASSERT_TRUE(vault->waitForIdle());
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(prefArray(kPresetsKey), oneByOne);
    EXPECT_EQ(fileJson(file())[kPresetsKey.toStdString()], oneByOne);
    EXPECT_THAT(storedIds(), ElementsAre("d", "a", "c", "b"));

    // A section that is not an array: refused at once, nothing written.
    prefs->setString(kPresetsKey, QStringLiteral("{oops"));
    error = QStringLiteral("not called");
    store.saveBatch(batch, [&error](QString e) { error = e; });
    // No wait comes before this check, so the refusal has to arrive during the call and not by way
    // of the vault's queue.
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(prefs->getString(kPresetsKey), QStringLiteral("{oops"));
}

TEST_F(UserPresetStoreTest, ABatchOfHundredsLandsInTheOrderOfSavingThemOneByOne) {
    // Stored: an entry without an id, then k0..k299. The batch replaces the even k below 200,
    // brings n0..n199, then n0..n99 once more.
    Json start = Json::array({Json{{"name", "sem id"}}});
    // With the entry without an id there are 301 stored items, and the batch brings 100 + 200 +
    // 100 = 400. After replacement 501 remain: the 100 repeated n ids take no second place.
    for (int i = 0; i < 300; ++i) start.push_back(userPreset(("k" + std::to_string(i)).c_str()));
    const TavrixPresetValues values(QStringLiteral("v"));
    std::vector<TavrixUserPreset> batch;
    for (int i = 0; i < 200; i += 2) batch.push_back({QStringLiteral("k%1").arg(i), QStringLiteral("novo"), values.copy(), std::nullopt});
    for (int i = 0; i < 200; ++i) batch.push_back({QStringLiteral("n%1").arg(i), QStringLiteral("primeiro"), values.copy(), std::nullopt});
    for (int i = 0; i < 100; ++i) batch.push_back({QStringLiteral("n%1").arg(i), QStringLiteral("segundo"), values.copy(), std::nullopt});
    prefs->setString(kPresetsKey, QString::fromStdString(start.dump()));
    QString error = QStringLiteral("not called");
    store.saveBatch(batch, [&error](QString e) { error = e; });
    ASSERT_TRUE(vault->waitForIdle(60000));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();

    // The untouched entries keep their order at the front: the one without an id, the odd k below
    // 200, then k200 to k299. The replaced even k follow, then n100 to n199, and last n0 to n99,
    // since their second appearance in the batch moved them to the end.
    std::vector<std::string> expected = {"?:sem id"};
    for (int i = 1; i < 200; i += 2) expected.push_back("k" + std::to_string(i) + ":P");
    for (int i = 200; i < 300; ++i) expected.push_back("k" + std::to_string(i) + ":P");
    for (int i = 0; i < 200; i += 2) expected.push_back("k" + std::to_string(i) + ":novo");
    for (int i = 100; i < 200; ++i) expected.push_back("n" + std::to_string(i) + ":primeiro");
    for (int i = 0; i < 100; ++i) expected.push_back("n" + std::to_string(i) + ":segundo");
    std::vector<std::string> got;
    for (const Json& item : prefArray(kPresetsKey))
        got.push_back(item.value("id", std::string("?")) + ":" + item.value("name", std::string("?")));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(fileJson(file())[kPresetsKey.toStdString()], prefArray(kPresetsKey));
}

TEST_F(UserPresetStoreTest, TheStoreKeepsItsOwnCopy) {
    TavrixPresetFields f;
    // Both a nested JSON field and a plain number are changed after the save. The stored preset
    // has to keep true and 3, the ampGain these values started with, so later edits by the caller
    // do not reach it.
    f.phaserJson = Json{{"on", true}};
    TavrixPresetValues values(QStringLiteral("v"), f);
    save(QStringLiteral("A"), values, std::nullopt, QStringLiteral("a"));
    (*values.phaserJson)["on"] = false;
    values.ampGain = 1;
    const auto stored = store.loadAll().at(0);
    EXPECT_EQ((*stored.values.phaserJson)["on"], true);
    EXPECT_EQ(stored.values.ampGain, 3);
}

TEST_F(UserPresetStoreTest, ARestoreStillRunningAndASaveBothLand) {
    Json mirrored = Json::object();
    mirrored[kPresetsKey.toStdString()] = Json::array({userPreset("from_vault")});
    writeText(file(), QByteArray::fromStdString(mirrored.dump()));
    int restored = -1;
    // Queued and left running, as when start-up has stopped waiting for it. The save that follows
    // writes the preference at once, so when the restore merges it finds seed already there and
    // adds from_vault after it, a count of 1.
    vault->restore(prefs, [&restored](int n) { restored = n; });  // not waited for (past its limit)
    store.save(QStringLiteral("Seed"), TavrixPresetValues(QStringLiteral("v")), std::nullopt, QStringLiteral("seed"));
    ASSERT_TRUE(vault->waitForIdle());
    EXPECT_EQ(restored, 1);
    // The save's preference write comes first; the restore adds what the preference lacks.
    EXPECT_THAT(storedIds(), ElementsAre("seed", "from_vault"));
    // Both jobs write this file, and the last to finish must leave the full list and not just the
    // half it was called for.
    EXPECT_EQ(fileJson(file())[kPresetsKey.toStdString()], prefArray(kPresetsKey));
}

TEST_F(UserPresetStoreTest, TwoSavesThenQuitKeepBoth) {
    const TavrixPresetValues values(QStringLiteral("v"));
    std::vector<QString> mirrored;
    const auto record = [&mirrored](std::optional<TavrixUserPreset> saved, QString) {
        if (saved) mirrored.push_back(saved->id);
    };
    // Neither save is waited for. The second has to build on the list the first has just put into
    // the preference; if it started from the vault's state, one of the two would be lost.
    store.save(QStringLiteral("A"), values, std::nullopt, QStringLiteral("a"), record);
    store.save(QStringLiteral("B"), values, std::nullopt, QStringLiteral("b"), record);
    // The preference holds both at once, whatever the vault is still doing.
    EXPECT_THAT(storedIds(), ElementsAre("a", "b"));

    // The app's quit path, with no further turn of the event loop before it (a wide limit: the
    // bound itself is the next test's).
    ProviderContainer container;
    provide(container);
    ASSERT_TRUE(finishPendingWrites(container, 60000));
    // The callbacks have run in the order of the saves by the time the quit wait returns, although
    // the test never turned the event loop itself.
    EXPECT_THAT(mirrored, ElementsAre("a", "b"));
    // A new store over the same path sees what is on disk and not what the old one holds in
    // memory, so this shows that the quit wait also flushed the preferences.
    PreferenceStore reread(prefs->filePath());
    ASSERT_TRUE(reread.load());
    const Json onDisk = Json::parse(reread.getString(kPresetsKey).value_or(QString()).toStdString());
    ASSERT_EQ(onDisk.size(), 2u);
    EXPECT_EQ(onDisk[0]["id"], "a");
    EXPECT_EQ(onDisk[1]["id"], "b");
    EXPECT_EQ(fileJson(file())[kPresetsKey.toStdString()], onDisk);
}

TEST_F(UserPresetStoreTest, TheQuitWaitIsBounded) {
    TavrixPresetVault::Finished hung;
    // This job blocks the queue, so the mirror of the save below stands behind it and cannot
    // finish within the quit wait's limit.
    vault->serial([&hung](TavrixPresetVault::Finished finished) { hung = std::move(finished); });
    store.save(QStringLiteral("A"), TavrixPresetValues(QStringLiteral("v")), std::nullopt, QStringLiteral("a"));
    ProviderContainer container;
    provide(container);
    EXPECT_FALSE(finishPendingWrites(container, 50));  // a vault job that never ends does not hold the quit
    ASSERT_TRUE(hung);
    hung();
    ASSERT_TRUE(vault->waitForIdle());
    // The save was delayed and not dropped: once the blocking job ends, its mirror runs and the
    // file gets the preset.
    EXPECT_EQ(fileJson(file())[kPresetsKey.toStdString()].size(), 1u);
}

TEST_F(UserPresetStoreTest, NothingIsWrittenBeforeThePreferenceFileIsRead) {
    const QString path = root.filePath(QStringLiteral("unread.json"));
    Json onDisk = Json::object();
    onDisk[kPresetsKey.toStdString()] = Json::array({userPreset("a")}).dump();
    writeText(path, QByteArray::fromStdString(onDisk.dump()));
    prefs = std::make_shared<PreferenceStore>(path);
    // Rebuilds the store over the unread preferences, so the save and the removal below really
    // meet a store whose file has not been read.
    preferencesChanged();
    QString saveError;
    store.save(QStringLiteral("B"), TavrixPresetValues(QStringLiteral("v")), std::nullopt, QStringLiteral("b"),
               [&saveError](std::optional<TavrixUserPreset> saved, QString e) {
                   EXPECT_FALSE(saved.has_value());
                   saveError = e;
               });
    QString removeError;
    store.remove(QStringLiteral("a"), [&removeError](QString e) { removeError = e; });
    EXPECT_FALSE(saveError.isEmpty());
    EXPECT_FALSE(removeError.isEmpty());
    EXPECT_FALSE(prefs->containsKey(kPresetsKey));
    ASSERT_TRUE(prefs->load());
    EXPECT_THAT(storedIds(), ElementsAre("a"));
    // The refused calls did not touch the vault either: a mirror made from the seemingly empty
    // list would have been a file without preset a.
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(UserPresetStoreTest, PresetsSurviveALostPreferenceStoreThroughTheMirror) {
    TavrixPresetFields f;
    f.guitarModel = 2;
    f.rack80Json = Json{{"on", true}, {"preset", 4}};
    const TavrixPresetValues values(QStringLiteral("v"), f);
    const auto a = save(QStringLiteral("A"), values, QStringLiteral("tavrix_gb_606"));
    const auto b = save(QStringLiteral("B"), values);
    prefs->flush();
    // A different file name stands for a lost preference store: the new one is empty, while the
    // vault in the same folder keeps the mirror of both presets.
    usePreferences(QStringLiteral("fresh.json"));
    TavrixUserPresetStore fresh(prefs);
    EXPECT_THAT(fresh.loadAll(), IsEmpty());
    EXPECT_EQ(restore(), 2);
    // The same store object that read nothing before now sees both presets, since it reads the
    // preference at each call. Comparing with the saved presets covers the cabinet, the guitar
    // model and the nested rack settings as well as the ids.
    EXPECT_THAT(fresh.loadAll(), ElementsAre(a, b));
}

}  // namespace
}  // namespace tavrix
