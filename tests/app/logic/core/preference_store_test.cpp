/*
 * Runs a preference store and its atomic file writer against real files in temporary folders. The
 * usual path is that one store sets values and flushes, then a second store loads the same path,
 * so a check passes only on what reached the disk. Values are visible in memory at once, flush
 * waits for the file work, and completion callbacks arrive only when the event loop is spun. Other
 * tests put damaged, unreadable or half-written files in place, hold a reader inside a text while
 * calls go on, and ask the kernel whether large buffers are advised for large pages.
 */
#include "core/files/atomic_file.h"
#include "core/json/tavrix_json_text.h"
#include "core/prefs/preference_store.h"
#include "support/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace tavrix {
namespace {

class PreferenceStoreTest : public ::testing::Test {
protected:
    // The fixture does not create `sub`, so the first flush in a test also shows that the store
    // makes a missing parent folder.
    QString file() const { return dir.path() + QStringLiteral("/sub/prefs.json"); }
    QTemporaryDir dir;
};

TEST_F(PreferenceStoreTest, EveryTypeRoundTripsThroughTheFileUnderExactKeys) {
    {
        PreferenceStore store(file());
        store.load();
        store.setString(QStringLiteral("tavrix_locale_v1"), QStringLiteral("fr"));
        store.setInt(QStringLiteral("tavrix_input_channel"), -1);
        // This value lies far above 2^53, so a trip through a double would round it; equality
        // after the reload shows that integers stay integers.
        store.setInt(QStringLiteral("big"), std::numeric_limits<qint64>::max());
        store.setBool(QStringLiteral("flag"), true);
        // 1.0 has no fraction to mark it as a double, so the file must still tell it apart from
        // the integer 1; the getInt check below depends on that.
        store.setDouble(QStringLiteral("tavrix_input_trim_db"), 1.0);
        // 0.1 has no exact binary form. The exact comparison after the reload holds only if enough
        // digits are written to get the same double back.
        store.setDouble(QStringLiteral("fraction"), 0.1);
        store.setStringList(QStringLiteral("tavrix_guitar_v1"),
                            {QStringLiteral("5"), QStringLiteral("2"), QStringLiteral("7.5"), QStringLiteral("Ação")});
        // The key holds colons, a space and a slash, and the value is itself JSON, so its quotes
        // must be escaped in the file and restored on load.
        store.setString(QStringLiteral("tavrix_stage_desk_v1::Focusrite USB/2"), QStringLiteral("{\"a\":1}"));
        store.setString(QStringLiteral("a/b"), QStringLiteral("slash"));
        store.flush();
    }
    PreferenceStore reloaded(file());
    ASSERT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.getString(QStringLiteral("tavrix_locale_v1")), QStringLiteral("fr"));
    EXPECT_EQ(reloaded.getInt(QStringLiteral("tavrix_input_channel")), -1);
    EXPECT_EQ(reloaded.getInt(QStringLiteral("big")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(reloaded.getBool(QStringLiteral("flag")), true);
    EXPECT_EQ(reloaded.getDouble(QStringLiteral("tavrix_input_trim_db")), 1.0);
    EXPECT_EQ(reloaded.getDouble(QStringLiteral("fraction")), 0.1);
    EXPECT_EQ(reloaded.getStringList(QStringLiteral("tavrix_guitar_v1")),
              (QStringList{QStringLiteral("5"), QStringLiteral("2"), QStringLiteral("7.5"), QStringLiteral("Ação")}));
    EXPECT_EQ(reloaded.getString(QStringLiteral("tavrix_stage_desk_v1::Focusrite USB/2")),
              QStringLiteral("{\"a\":1}"));
    EXPECT_EQ(reloaded.getString(QStringLiteral("a/b")), QStringLiteral("slash"));
    // A slash is an ordinary character of a key: storing `a/b` must not create an entry `a`.
    EXPECT_FALSE(reloaded.containsKey(QStringLiteral("a")));

    // Types are kept: a double stored as 1.0 is not an integer, an integer is not a string.
    EXPECT_FALSE(reloaded.getInt(QStringLiteral("tavrix_input_trim_db")).has_value());
    EXPECT_FALSE(reloaded.getString(QStringLiteral("tavrix_input_channel")).has_value());
    EXPECT_FALSE(reloaded.getBool(QStringLiteral("tavrix_locale_v1")).has_value());
    EXPECT_FALSE(reloaded.getStringList(QStringLiteral("flag")).has_value());
}

TEST_F(PreferenceStoreTest, RemoveAndCompletionCallbackOnTheOwnersThread) {
    PreferenceStore store(file());
    store.load();
    bool written = false;
    // The callback writes to a local by reference, so the event loop has to be spun before this
    // scope ends.
    store.setString(QStringLiteral("k"), QStringLiteral("v"), [&](bool ok) { written = ok; });
    EXPECT_EQ(store.getString(QStringLiteral("k")), QStringLiteral("v"));  // visible at once
    store.flush();
    EXPECT_FALSE(written);  // delivered through the event loop, not on the queue's thread
    testing::spinEventLoop();
    EXPECT_TRUE(written);
    store.remove(QStringLiteral("k"));
    store.flush();
    // A fresh store shows that the removal reached the file and not just the first store's memory.
    PreferenceStore reloaded(file());
    reloaded.load();
    EXPECT_FALSE(reloaded.containsKey(QStringLiteral("k")));
}

// Every start clears a key that is seldom there: over a file of megabytes that must not rewrite it.
// After a failed write the file no longer holds what the store holds, and the next removal writes.
TEST_F(PreferenceStoreTest, RemovingAnAbsentKeyWritesOnlyWhenTheFileLagsBehind) {
    {
        PreferenceStore store(file());
        // There is no load before this set: with no file in place, a set and a flush are enough to
        // create one.
        store.setString(QStringLiteral("kept"), QStringLiteral("file"));
        store.flush();
    }
    PreferenceStore store(file());
    ASSERT_TRUE(store.load());
    // Taken after the load, so the load cannot affect the difference. Equal counts later mean that
    // no file task ran in between.
    const std::uint64_t tasksBefore = store.fileTasksFinished();
    bool answered = false;
    bool ok = false;
    // Nothing has to be written, yet the caller must still get its answer, and the answer is
    // success.
    store.remove(QStringLiteral("absent"), [&](bool r) {
        answered = true;
        ok = r;
    });
    store.flush();
    testing::spinEventLoop();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(ok);
    EXPECT_EQ(store.fileTasksFinished(), tasksBefore) << "the file was rewritten for nothing";

    // A write that fails (its folder is now a file) leaves the file behind the store.
    const QString folder = QFileInfo(file()).absolutePath();
    // With a plain file in the folder's place, `sub/prefs.json` can be neither opened nor created.
    // Unlike permission bits, this also stops the super-user.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    store.setString(QStringLiteral("new"), QStringLiteral("value"));
    store.flush();
    // The failed write is already behind this baseline, so the one extra task below belongs to the
    // removal alone. That write fails too, as the blocker is still there: the counter counts
    // finished tasks, not successful ones.
    const std::uint64_t afterFailure = store.fileTasksFinished();
    store.remove(QStringLiteral("absent"));
    store.flush();
    EXPECT_EQ(store.fileTasksFinished(), afterFailure + 1) << "a removal after a failed write must write again";

    // Once a write lands, the file holds the store again.
    ASSERT_TRUE(QFile::remove(folder));
    // Removing the blocker leaves no folder at all, so this write has to create it again before
    // the file can land.
    store.setString(QStringLiteral("new"), QStringLiteral("again"));
    store.flush();
    const std::uint64_t afterSuccess = store.fileTasksFinished();
    store.remove(QStringLiteral("absent"));
    store.flush();
    EXPECT_EQ(store.fileTasksFinished(), afterSuccess);
    PreferenceStore reloaded(file());
    ASSERT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.getString(QStringLiteral("new")), QStringLiteral("again"));
    // The file that first held `kept` was deleted with its folder, so finding it here shows that a
    // write puts out the whole store and not just the changed key.
    EXPECT_EQ(reloaded.getString(QStringLiteral("kept")), QStringLiteral("file"));
}

TEST_F(PreferenceStoreTest, ACrashBetweenWriteAndRenameLeavesTheOldFileReadable) {
    {
        PreferenceStore store(file());
        store.load();
        store.setString(QStringLiteral("tavrix_locale_v1"), QStringLiteral("es"));
        store.flush();
    }
    // What an interrupted write leaves: a half-written temporary beside the intact file.
    QFile partial(file() + QStringLiteral(".tmp"));
    // The leftover carries the name the atomic write uses, the target plus `.tmp`, and its text
    // stops inside a string, so a load that took it by mistake could not return `es`.
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write("{\"tavrix_locale_v1\": \"e");
    partial.close();

    PreferenceStore reloaded(file());
    // A leftover temporary does not count as damage: the load reports success.
    EXPECT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.getString(QStringLiteral("tavrix_locale_v1")), QStringLiteral("es"));
    // The next write replaces the leftover.
    reloaded.setBool(QStringLiteral("x"), true);
    reloaded.flush();
    PreferenceStore third(file());
    EXPECT_TRUE(third.load());
    EXPECT_EQ(third.getBool(QStringLiteral("x")), true);
    // The write reused the temporary name and then renamed it onto the target, so nothing may
    // remain under it.
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".tmp")));
}

TEST_F(PreferenceStoreTest, MalformedOrForeignFilesReadAsEmpty) {
    QDir().mkpath(dir.path() + QStringLiteral("/sub"));
    // In turn: no JSON at all, valid JSON whose root is not an object, an object cut short, and an
    // empty file.
    for (const char* content : {"not json", "[1,2]", "{\"a\": ", ""}) {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        PreferenceStore store(file());
        store.load();
        EXPECT_TRUE(store.keys().isEmpty()) << content;
    }
    PreferenceStore missing(dir.path() + QStringLiteral("/none.json"));
    // A missing file is the normal first start and loads successfully with no keys, whereas a
    // damaged one makes load return false.
    EXPECT_TRUE(missing.load());
    EXPECT_TRUE(missing.keys().isEmpty());
}

TEST_F(PreferenceStoreTest, ADamagedFileIsKeptAsideBeforeTheStoreStartsFresh) {
    const QString folder = dir.path() + QStringLiteral("/support");
    const QString path = folder + QStringLiteral("/tavrix_preferences.json");
    QDir().mkpath(folder);
    // The name is the original one plus a time stamp down to the second. The optional number at
    // the end keeps copies apart that fall within the same second.
    const QRegularExpression asideName(
        QStringLiteral("^tavrix_preferences\\.json\\.damaged-\\d{8}T\\d{6}Z(-\\d+)?$"));
    // Every one of these is set aside, even several within one second, and none is overwritten.
    const std::vector<QByteArray> damaged = {"{\"tavrix_locale_v1\": \"fr\", ", "[1,2]", "not json", ""};
    for (const QByteArray& content : damaged) {
        {
            // The inner scope closes the file, which puts the content on disk before the store
            // reads it.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
        }
        PreferenceStore store(path);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(store.load()) << content.constData();
        const std::string log = ::testing::internal::GetCapturedStderr();
        // The load failed, yet the store counts as loaded because the old content is kept aside.
        // That is what lets the write below go through; after a file that cannot be read, isLoaded
        // stays false and writes are refused.
        EXPECT_TRUE(store.isLoaded());
        EXPECT_TRUE(store.keys().isEmpty());
        EXPECT_THAT(log, ::testing::HasSubstr("TAVRIX PREFS: arquivo invalido guardado em " +
                                              (folder + QStringLiteral("/tavrix_preferences.json.damaged-")).toStdString()));
        // The damaged text itself becomes the value, so each round expects something different and
        // a result left from an earlier round cannot pass.
        store.setString(QStringLiteral("k"), QString::fromLatin1(content));
        store.flush();
        PreferenceStore reread(path);
        ASSERT_TRUE(reread.load());
        EXPECT_EQ(reread.getString(QStringLiteral("k")), QString::fromLatin1(content));
        // Once the new file is removed, the folder holds nothing but the copies set aside. The
        // listing below relies on this, since a file under the plain name would fail the pattern.
        QFile::remove(path);
    }
    std::vector<QByteArray> kept;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        EXPECT_TRUE(asideName.match(name).hasMatch()) << name.toStdString();
        QFile f(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        kept.push_back(f.readAll());
    }
    // Name order need not be the order of the rounds, so the comparison ignores order. Each
    // content must still occur exactly once, so an overwritten copy shows up as a missing element.
    EXPECT_THAT(kept, ::testing::UnorderedElementsAreArray(damaged));
}

TEST_F(PreferenceStoreTest, AFileThatCannotBeReadIsNeverReplaced) {
    // The super-user can read the file whatever its mode, so the load would succeed and the case
    // could not be set up.
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the super-user";
    {
        PreferenceStore store(file());
        store.setString(QStringLiteral("presets"), QStringLiteral("many"));
        store.flush();
    }
    // Only reading is taken away. The owner may still write, so the refusal below comes from the
    // store and not from the file system.
    ASSERT_TRUE(QFile::setPermissions(file(), QFileDevice::WriteOwner));
    PreferenceStore store(file());
    EXPECT_FALSE(store.load());
    EXPECT_FALSE(store.isLoaded());
    // Starts as true, so only a delivered failure can make the check below pass.
    bool ok = true;
    store.setBool(QStringLiteral("x"), true, [&](bool r) { ok = r; });
    store.flush();
    testing::spinEventLoop();
    EXPECT_FALSE(ok);
    EXPECT_EQ(store.getBool(QStringLiteral("x")), true);  // kept in memory
    // Reading is allowed again just for the check: the old entry is still there, so the refused
    // write did not touch the file.
    ASSERT_TRUE(QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    PreferenceStore reloaded(file());
    ASSERT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.getString(QStringLiteral("presets")), QStringLiteral("many"));
}

TEST_F(PreferenceStoreTest, ValuesSetBeforeTheAsyncLoadWinAndNonFiniteDoublesAreRefused) {
    {
        PreferenceStore store(file());
        store.setString(QStringLiteral("a"), QStringLiteral("file"));
        store.setString(QStringLiteral("b"), QStringLiteral("file"));
        store.flush();
    }
    PreferenceStore store(file());
    // Set before the file is read. The load has to merge: `a` keeps the value from memory, and
    // `b`, unknown to this store so far, comes from the file.
    store.setString(QStringLiteral("a"), QStringLiteral("memory"));
    bool loaded = false;
    // The callback comes through the event loop, so the flush and the spin both precede the check.
    store.loadAsync([&](bool) { loaded = true; });
    store.flush();
    testing::spinEventLoop();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(store.getString(QStringLiteral("a")), QStringLiteral("memory"));
    EXPECT_EQ(store.getString(QStringLiteral("b")), QStringLiteral("file"));

    bool ok = true;
    // JSON has no number for NaN. The value is refused before it enters the store, so the key is
    // absent from memory as well, and the failure is reported without a flush.
    store.setDouble(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN(), [&](bool r) { ok = r; });
    testing::spinEventLoop();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(store.containsKey(QStringLiteral("nan")));
}

TEST_F(PreferenceStoreTest, AKeyRemovedBeforeTheLoadStaysRemoved) {
    {
        PreferenceStore store(file());
        store.setString(QStringLiteral("gone"), QStringLiteral("file"));
        store.setString(QStringLiteral("kept"), QStringLiteral("file"));
        store.flush();
    }
    PreferenceStore store(file());
    // The store has not seen this key yet, but it must remember the removal; otherwise the load
    // would bring `gone` back from the file.
    store.remove(QStringLiteral("gone"));
    bool loaded = false;
    store.loadAsync([&](bool) { loaded = true; });
    store.flush();
    testing::spinEventLoop();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(store.containsKey(QStringLiteral("gone")));
    EXPECT_EQ(store.getString(QStringLiteral("kept")), QStringLiteral("file"));
    // The removal must hold in the file as well, or the key would return at the next start.
    PreferenceStore reloaded(file());
    reloaded.load();
    EXPECT_FALSE(reloaded.containsKey(QStringLiteral("gone")));
    EXPECT_EQ(reloaded.getString(QStringLiteral("kept")), QStringLiteral("file"));
}

// Whether the memory at `address` lies in a mapping advised for large pages ("hg" among the
// mapping's flags); none when the system does not say.
std::optional<bool> prefsLargePagesAdvisedAt(const void* address) {
    // Where this file does not exist the open fails, and the result is no answer rather than
    // false.
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    // Files under /proc report a size of zero, so a loop that runs until atEnd could stop at once;
    // readAll gets the whole text.
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        // A mapping's first line starts with its range in lower-case hex; its fields follow.
        if (dash > 0 && space > dash && QByteArrayView("0123456789abcdef").contains(line.at(0))) {
            // Field lines start with an upper-case letter and so fail the hex test. For `7f00-7f80
            // rw-p` the dash is at 4 and the space at 9, giving `7f00` and the four characters
            // from 5, `7f80`. The end is exclusive: 0x7f80 already lies outside.
            bool a = false, b = false;
            const auto from = line.left(dash).toULongLong(&a, 16);
            const auto to = line.mid(dash + 1, space - dash - 1).toULongLong(&b, 16);
            inside = a && b && from <= at && at < to;
            continue;
        }
        // `inside` still refers to the last range line, the mapping that this flag line belongs
        // to. The added space lets the flag match when it is the last one on the line.
        if (inside && line.startsWith("VmFlags:")) return (line + ' ').contains(" hg ");
    }
    return std::nullopt;
}

// The kernel puts the active mode in brackets: `always [madvise] never` gives true, `always
// madvise [never]` gives false. If the file cannot be opened, the answer is false.
bool prefsLargePagesOffered() {
    QFile mode(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return mode.open(QIODevice::ReadOnly) && !mode.readAll().contains("[never]");
}

// Opens once; waits for it with a limit that only a hang reaches.
class PrefsLockGate {
public:
    void open() {
        // The flag changes under the mutex, so a waiter cannot miss the signal between testing the
        // flag and going to sleep. Nothing closes the gate again, so a late waiter returns at
        // once.
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool waitOpen(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        // Returns the flag's value: true once opened, false if the limit passes first. The
        // predicate also covers wake-ups without a signal.
        return changed_.wait_for(lock, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

struct PrefsLockCase {
    const char* name;
    // Runs on the test's main thread while the reader is still inside its callback.
    std::function<void(PreferenceStore&)> call;
    QString textAfter;  // what the store holds under the text's key afterwards
};

// A reader cuts MY PRESETS for seconds with a collector's list: meanwhile every other call of the
// store, from the UI thread, goes on, and the reader's text stays as it was handed out.
TEST_F(PreferenceStoreTest, AReaderWorkingOnATextHoldsNoOtherCall) {
    const QString key = QStringLiteral("tavrix_user_presets_v1");
    const QString other = QStringLiteral("tavrix_input_channel");
    const PrefsLockCase cases[] = {
        {"reads another key", [&](PreferenceStore& s) { EXPECT_EQ(s.getInt(other), 1); }, QStringLiteral("[1,2]")},
        {"writes another key to the file",
         [&](PreferenceStore& s) {
             s.setInt(other, 2);
             s.flush();
         },
         QStringLiteral("[1,2]")},
        {"edits the text being read",
         [&](PreferenceStore& s) {
             // Replaces the closing bracket: `[1,2]` has 5 characters, so position 4 becomes `,3]`
             // and the text reads `[1,2,3]`.
             s.editText(key, [](std::string& text) { text.replace(text.size() - 1, 1, ",3]"); });
             s.flush();
         },
         QStringLiteral("[1,2,3]")},
        {"replaces the text being read",
         [&](PreferenceStore& s) {
             s.setText(key, "[]");
             s.flush();
         },
         QStringLiteral("[]")},
    };
    for (const PrefsLockCase& c : cases) {
        // Each round opens the file left by the round before; the two sets below put both keys
        // back to their starting values.
        PreferenceStore store(file());
        ASSERT_TRUE(store.load());
        store.setText(key, "[1,2]");
        store.setInt(other, 1);
        store.flush();
        // `inside` opens when the reader has its text, `callDone` when the call under test has
        // returned, and `release` when the reader may finish.
        PrefsLockGate inside, release, callDone;
        std::string readerSaw;
        std::thread reader([&] {
            store.readText(key, [&](std::string_view text) {
                inside.open();
                (void)release.waitOpen(std::chrono::seconds(240));
                // The text is copied only after the release, when the call has already run. Had an
                // edit changed the buffer in place, the copy would show it.
                readerSaw.assign(text);
            });
        });
        ASSERT_TRUE(inside.waitOpen(std::chrono::seconds(120)));
        bool released = false;
        // Keeps a blocked call from hanging the test. If the call waits for the reader, `callDone`
        // stays shut, and after 120 seconds the guard notes it and frees the reader. The reader's
        // own limit of 240 seconds is longer, so it cannot leave first and hide the wait.
        std::thread guard([&] {
            released = !callDone.waitOpen(std::chrono::seconds(120));
            release.open();
        });
        c.call(store);
        callDone.open();
        // `released` and `readerSaw` are plain variables written by other threads; the joins are
        // what make reading them afterwards valid.
        guard.join();
        reader.join();
        EXPECT_FALSE(released) << c.name << ": the call waited for the reader";
        EXPECT_EQ(readerSaw, "[1,2]") << c.name;
        EXPECT_EQ(store.getString(key), c.textAfter) << c.name;
        PreferenceStore reloaded(file());
        ASSERT_TRUE(reloaded.load());
        EXPECT_EQ(reloaded.getString(key), c.textAfter) << c.name;
    }
}

// A text of tens of megabytes costs a quarter second in fresh 4 KB pages on some machines: the
// buffers of such texts ask for large pages before they are written.
TEST(PreferenceStoreLargeText, ItsBufferIsAdvisedForLargePages) {
    if (!prefsLargePagesOffered()) GTEST_SKIP() << "no large pages on this system";
    std::string buffer;
    // Reserving allocates 24 MiB without filling it, so the advice comes before the pages are
    // first written.
    buffer.reserve(size_t(24) << 20);
    // The string is still empty, so its size would be 0; the capacity is what describes the block.
    json_text::adviseLargeBuffer(buffer.data(), buffer.capacity());
    // The probe sits 12 MiB in, away from the ends, where rounding to page bounds could leave a
    // part without the advice.
    const auto advised = prefsLargePagesAdvisedAt(buffer.data() + (size_t(12) << 20));
    if (!advised) GTEST_SKIP() << "the system does not list its mappings' flags";
    EXPECT_TRUE(*advised);
    // A small buffer is left alone.
    std::string small(size_t(1) << 20, 'x');
    json_text::adviseLargeBuffer(small.data(), small.size());
    // The probe above got an answer, so the flags are known to be listed, and false here means a
    // mapping found without the advice.
    EXPECT_EQ(prefsLargePagesAdvisedAt(small.data() + 4096), std::optional<bool>(false));

    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/prefs.json");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"small\": 1, \"tavrix_user_presets_v1\": \"[");
        // The array is text inside a JSON string, so its quotes are escaped: an item takes 15
        // bytes in the file and 11 once decoded. 24 MiB / 15 gives 1,677,721 items, which decode
        // to 18,454,931 bytes, still above the 16 MiB that the length check asks for.
        const QByteArray item = "{\\\"id\\\":\\\"x\\\"},";
        file.write(item.repeated((24 << 20) / item.size()));
        // The last item ends with a comma, so an empty object follows to keep the array valid
        // before the string and the root are closed.
        file.write("{}]\"}");
    }
    PreferenceStore store(path);
    ASSERT_TRUE(store.load());
    const void* stored = nullptr;
    size_t length = 0;
    ASSERT_TRUE(store.readText(QStringLiteral("tavrix_user_presets_v1"), [&](std::string_view text) {
        // The pointer is kept past the callback only to look up its address; the text is not read
        // through it.
        stored = text.data();
        length = text.size();
    }));
    ASSERT_GT(length, size_t(16) << 20);
    EXPECT_EQ(prefsLargePagesAdvisedAt(static_cast<const char*>(stored) + length / 2), std::optional<bool>(true));
    EXPECT_EQ(store.getInt(QStringLiteral("small")), 1);
}

TEST(AtomicFile, WritesAndReplacesWithoutLeavingATemporary) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/f.json");
    ASSERT_TRUE(writeFileAtomically(path, "one"));
    ASSERT_TRUE(writeFileAtomically(path, "two"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("two"));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));
    QString error;
    // The writer does not create folders, so a missing parent is a failure with a message.
    EXPECT_FALSE(writeFileAtomically(dir.path() + QStringLiteral("/missing/f.json"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(AtomicFile, AStepBeforeTheReplaceSeesTheNewContentAndCanStopIt) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/f.json");
    ASSERT_TRUE(writeFileAtomically(path, "one"));
    QByteArray seenTemporary;
    QByteArray seenTarget;
    // The step runs when the temporary is complete and the target still untouched, so it sees
    // `two` beside `one`. Both byte arrays start empty, so a step that is not run fails the
    // checks.
    ASSERT_TRUE(writeFileAtomically(path, "two", nullptr, [&](QString*) {
        QFile t(path + QStringLiteral(".tmp"));
        QFile f(path);
        if (t.open(QIODevice::ReadOnly)) seenTemporary = t.readAll();
        if (f.open(QIODevice::ReadOnly)) seenTarget = f.readAll();
        return true;
    }));
    EXPECT_EQ(seenTemporary, QByteArray("two"));
    EXPECT_EQ(seenTarget, QByteArray("one"));
    QString error;
    // Returning false cancels the replace: the step's message reaches the caller, the target keeps
    // `two`, and the temporary is removed.
    EXPECT_FALSE(writeFileAtomically(path, "three", &error, [](QString* why) {
        *why = QStringLiteral("backup failed");
        return false;
    }));
    EXPECT_EQ(error, QStringLiteral("backup failed"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("two"));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));
}

TEST(AtomicFile, ALinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/f.json");
    const QString victim = dir.path() + QStringLiteral("/victim");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // Opening the temporary name for writing in the ordinary way would follow this link and
    // overwrite `victim`.
    ASSERT_TRUE(QFile::link(victim, path + QStringLiteral(".tmp")));
    ASSERT_TRUE(writeFileAtomically(path, "new"));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), QByteArray("keep"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new"));
    // Moving the link itself into place would also leave `victim` intact, so the target is checked
    // to be a file of its own.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
}

}  // namespace
}  // namespace tavrix
