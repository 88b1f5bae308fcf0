/*
 * Drives a song through an ordered list of separation engines and checks which one is used, what
 * lands in the cache and how failures read. The list tries guitar reduction first, then the bridge
 * to the external program, then a pass-through that copies the input. `SeparationChainFixture`
 * builds that list and the cache over one temporary folder, so weights, program and results all
 * have their place under it. Other tests look at a lone engine, at a list with nothing available
 * and at how containers share the bridge.
 */
#include "song_library_test_support.h"

#include "core/state/provider_container.h"
#include "features/songs/application/process_song_use_case.h"
#include "features/songs/application/song_playback_providers.h"
#include "features/songs/infrastructure/null_separation_engine.h"
#include "features/songs/infrastructure/song_file_hash.h"
#include "features/songs/infrastructure/separation_engine_selector.h"
#include "features/songs/infrastructure/spleeter_bridge_separation_engine.h"
#include "features/songs/infrastructure/tavrix_guitar_reduction_engine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using namespace song_test;

// The app's chain in a temporary application-support folder, with the separation program at
// `programPath` (none there unless the test puts one).
struct SeparationChainFixture {
    QTemporaryDir support;
    // Built from `support`, so it has to stay declared after it: members are initialised in order
    // of declaration.
    QString programPath = support.filePath(QStringLiteral("bin/tavrix_stem_separator"));
    std::shared_ptr<SpleeterBridgeSeparationEngine> bridge;

    SeparationEngineSelector chain() {
        SpleeterBridgeSeams seams;
        // A copy of the path as it is now: a later change to `programPath` reaches only chains
        // built afterwards.
        seams.programPath = [path = programPath] { return path; };
        bridge = std::make_shared<SpleeterBridgeSeparationEngine>(seams);
        return SeparationEngineSelector({std::make_shared<TavrixGuitarReductionEngine>(support.path()), bridge,
                                         std::make_shared<NullSeparationEngine>()});
    }
    QString writeMusic(const QByteArray& bytes) {
        const QString path = support.filePath(QStringLiteral("music.mp3"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    Song process(SeparationEngineSelector selector, const QString& music) {
        ProcessSongUseCase useCase(std::move(selector), SeparationCache(support.path()));
        return valueOf<Song>([&](SongReply<Song> reply) { useCase.call(music, std::move(reply)); });
    }
};

// The marker keeps a file that cannot be opened apart from an empty one.
QByteArray chainReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(SeparationChain, AnEmptyWeightsFileGivesTheNotImplementedTextAndNoFallThrough) {
    SeparationChainFixture fixture;
    // Opening for writing creates the file, and its presence is enough for the engine to count as
    // available even with zero bytes. It is then chosen and fails, and that failure ends the
    // processing.
    QFile weights(fixture.support.filePath(QStringLiteral("tavrix_guitar_reduction_v1.onnx")));
    ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
    weights.close();
    const QString music = fixture.writeMusic("not even audio");
    const Song song = fixture.process(fixture.chain(), music);
    EXPECT_EQ(song.status, SongProcessingStatus::failed);
    EXPECT_EQ(song.errorMessage, QStringLiteral("UnimplementedError: Inferencia do TavrixGuitarReductionEngine ainda nao "
                                                "implementada (aguardando pesos treinados da Fase 2)."));
    EXPECT_FALSE(song.guitarProxyStemPath.has_value());
    // The pass-through would have left a stem here, so its absence shows that the chain did not go
    // on to a later engine.
    EXPECT_FALSE(QFileInfo::exists(fixture.support.filePath(QStringLiteral("song_engine_cache/") + song.fileHash +
                                                            QStringLiteral("/guitar_proxy.wav"))));
}

TEST(SeparationChain, WithoutTheProgramThePassThroughCopiesTheFileAndSaysSo) {
    SeparationChainFixture fixture;
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 21 characters and 3 control bytes make 24.
    const QByteArray bytes("ID3 any bytes at all \x00\x01\x02", 24);
    const QString music = fixture.writeMusic(bytes);
    // Every name that appears in the entry, in order.
    const QString entryBefore = fixture.support.filePath(QStringLiteral("song_engine_cache/") + computeFileHash(music));
    // inotify can only watch a folder that exists, so the entry is made ahead, under the hash of
    // the same file that the use case will process.
    ASSERT_TRUE(QDir().mkpath(entryBefore));
    // Non-blocking, so that the read loop below ends with -1 once the queue is empty instead of
    // waiting for another event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Reports names moved into the folder. A file written straight under its final name would not
    // show up, so the list also proves that each one was renamed into place.
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(entryBefore).constData(), IN_MOVED_TO), 0);
    const Song song = fixture.process(fixture.chain(), music);
    std::vector<std::string> renamed;
    alignas(inotify_event) char buffer[4096];
    // One read can return several events. Each is a header followed by `len` bytes of zero-padded
    // name, so that sum is the step to the next; the buffer is aligned for the header that the
    // cast reads.
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
            renamed.emplace_back(reinterpret_cast<inotify_event*>(p)->name);
    close(watch);
    // The manifest comes last, so whoever finds one finds both stems in place.
    EXPECT_EQ(renamed, (std::vector<std::string>{"guitar_proxy.wav", "rest.wav", "manifest.json"}));
    ASSERT_EQ(song.status, SongProcessingStatus::ready) << song.errorMessage.value_or(QString()).toStdString();
    const QString entry = fixture.support.filePath(QStringLiteral("song_engine_cache/") + song.fileHash);
    EXPECT_EQ(song.guitarProxyStemPath, entry + QStringLiteral("/guitar_proxy.wav"));
    EXPECT_EQ(song.restStemPath, entry + QStringLiteral("/rest.wav"));
    EXPECT_EQ(song.sampleRate, 0);
    EXPECT_EQ(song.durationSeconds, 0.0);
    EXPECT_TRUE(song.separationIsApproximation);
    EXPECT_EQ(chainReadAll(entry + QStringLiteral("/guitar_proxy.wav")), bytes);
    EXPECT_EQ(chainReadAll(entry + QStringLiteral("/rest.wav")), bytes);
    // Compared byte for byte: key order, two-space indent, 0.0 with its decimal, the dash as three
    // UTF-8 bytes and no line feed at the end.
    const QByteArray expected = QByteArray("{\n"
                                           "  \"model\": \"null (passthrough \xE2\x80\x94 separacao indisponivel)\",\n"
                                           "  \"guitar_stem_is_approximation\": true,\n"
                                           "  \"unavailable\": true,\n"
                                           "  \"sample_rate\": 0,\n"
                                           "  \"duration_seconds\": 0.0,\n"
                                           "  \"input_file\": \"") +
                                music.toUtf8() + "\"\n}";
    EXPECT_EQ(chainReadAll(entry + QStringLiteral("/manifest.json")), expected);
    EXPECT_EQ(QDir(entry).entryList(QDir::Files).size(), 3);  // no temporary name left
}

TEST(SeparationChain, GuitarReductionFailuresAndAnEmptyChain) {
    QTemporaryDir support;
    TavrixGuitarReductionEngine engine(support.path());
    std::optional<bool> available;
    engine.isAvailable([&](bool a) { available = a; });
    EXPECT_EQ(available, false);
    // Called although the engine has just said it is unavailable: it answers with an error and
    // leaves the folder empty.
    const auto result = await<SeparationResult>(
        [&](SongReply<SeparationResult> reply) { engine.separate(QStringLiteral("x"), support.path(), std::move(reply)); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.errorMessage(), QStringLiteral("TavrixGuitarReductionEngine sem pesos treinados ainda \u2014 use "
                                                    "SpleeterBridgeSeparationEngine ou NullSeparationEngine via "
                                                    "SeparationEngineSelector."));
    EXPECT_TRUE(QDir(support.path()).entryList(QDir::Files).isEmpty());

    const SeparationEngineSelector lonely({std::make_shared<TavrixGuitarReductionEngine>(support.path())});
    const auto selected = await<std::shared_ptr<SourceSeparationEngine>>(
        [&](SongReply<std::shared_ptr<SourceSeparationEngine>> reply) { lonely.select(std::move(reply)); });
    ASSERT_FALSE(selected.ok());
    EXPECT_EQ(selected.errorMessage(), QStringLiteral("Nenhum SourceSeparationEngine disponivel."));
}

// A container's chains share its one bridge, so at most one separation program runs for it; another
// container has a bridge of its own.
TEST(SeparationChain, EachContainerHoldsOneBridgeForItsChains) {
    ProviderContainer container;
    ProviderContainer other;
    const auto bridge = container.read(separationBridgeProvider);
    EXPECT_EQ(container.read(separationBridgeProvider).get(), bridge.get());
    EXPECT_NE(other.read(separationBridgeProvider).get(), bridge.get());
    const auto first = SeparationEngineSelector::defaultChain(bridge);
    const auto second = SeparationEngineSelector::defaultChain(bridge);
    ASSERT_EQ(first.chain().size(), 3u);
    EXPECT_EQ(first.chain()[1].get(), bridge.get());
    // Only the bridge is shared; each chain gets a pass-through of its own.
    EXPECT_NE(first.chain()[2].get(), second.chain()[2].get());
    EXPECT_TRUE(first.chain()[2]->isPassThrough());
}

}  // namespace
}  // namespace tavrix
