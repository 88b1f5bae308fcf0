/*
 * Runs the song preparation use case against temporary folders and checks when a cached separation
 * is reused and when the engine runs again. A counting engine stands in for a real one: it writes
 * a small entry after a short delay, or forwards to a real engine so that real runs can be counted
 * too. The cache tests lay files in the entry folder named by the source's digest, call the use
 * case and compare the returned song with the engine's count. The end-to-end tests, built only
 * when the separator program is configured, run that program and look at the stems or at its
 * lifetime.
 */
#include "song_library_test_support.h"
#include "stem_test_support.h"

#include "composition/app_shutdown.h"
#include "core/state/provider_container.h"
#include "features/songs/application/process_song_use_case.h"
#include "features/songs/application/song_playback_providers.h"
#include "features/songs/infrastructure/separation_engine_selector.h"
#include "features/songs/infrastructure/song_file_hash.h"
#include "features/songs/infrastructure/spleeter_bridge_separation_engine.h"
#include "features/songs/infrastructure/tavrix_guitar_reduction_engine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {
namespace {

using namespace song_test;

// Creates the parent folders first, so callers can write straight into an entry that does not
// exist yet, and replaces earlier content. A failed open ends this helper alone: the fatal
// assertion returns from here and the calling test goes on. The bytes reach the disk when the file
// object is destroyed at return.
void processSongWrite(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// An engine that counts its separations and writes a small entry a moment later, as a real one
// would, or hands them on to another engine.
class ProcessSongCountingEngine : public SourceSeparationEngine {
public:
    explicit ProcessSongCountingEngine(bool passThrough = false, std::shared_ptr<SourceSeparationEngine> inner = {})
        : passThrough_(passThrough), inner_(std::move(inner)) {}
    void isAvailable(std::function<void(bool)> reply) override { reply(true); }
    bool isPassThrough() const override { return passThrough_; }
    // The count goes up before the branch, so it records requests, including those that the inner
    // engine later fails.
    void separate(const QString& input, const QString& outputDir, SongReply<SeparationResult> reply) override {
        ++separations;
        if (inner_) {
            inner_->separate(input, outputDir, std::move(reply));
            return;
        }
        // The answer comes from the event loop, after this method has returned, which leaves time
        // for a second request to arrive while the first is pending. The folder and the reply are
        // captured by value because the parameters are gone by then.
        QTimer::singleShot(50, [outputDir, reply] {
            processSongWrite(outputDir + QStringLiteral("/guitar_proxy.wav"), "g");
            processSongWrite(outputDir + QStringLiteral("/rest.wav"), "r");
            // The manifest states the same rate, length and approximation flag as the result
            // below, so a song built from either has the same values.
            processSongWrite(outputDir + QStringLiteral("/manifest.json"),
                             R"({"sample_rate":22050,"duration_seconds":2.0,"guitar_stem_is_approximation":true})");
            SeparationResult result{outputDir + QStringLiteral("/guitar_proxy.wav"), outputDir + QStringLiteral("/rest.wav"),
                                    22050, 2.0, true};
            reply(SongResult<SeparationResult>::success(result));
        });
    }
    int separations = 0;

private:
    bool passThrough_;
    std::shared_ptr<SourceSeparationEngine> inner_;
};

// One row of the cache table: what lies in the entry beforehand, which kind of engine heads the
// chain, and what the song must then say. An empty optional means that the song must carry no
// value, which differs from a sample rate of 0.
struct ProcessSongCase {
    const char* situation;
    const char* manifest;   // laid in the entry before the call; null lays no entry
    bool withRest;          // rest.wav present in the laid entry
    bool passThroughFirst;  // the chain's first engine is the pass-through
    int separations;        // expected
    SongProcessingStatus status;
    std::optional<int> sampleRate;
    std::optional<bool> approximation;
};

TEST(ProcessSongCache, EntriesAreReusedOnlyWhenCompleteAndStillTheBestThereIs) {
    // The rows also fix how a manifest is read: 44100.7 becomes 44100, cut rather than rounded, a
    // null rate becomes 0, and an absent or null approximation flag counts as true. A flag of the
    // wrong type or a manifest that is an array gives a failed song with 0 separations, so a
    // malformed manifest is not replaced by a new run.
    const ProcessSongCase rows[] = {
        {"three files present", R"({"sample_rate":48000,"duration_seconds":12.5,"guitar_stem_is_approximation":false})",
         true, false, 0, SongProcessingStatus::ready, 48000, false},
        {"manifest 44100.7", R"({"sample_rate":44100.7,"duration_seconds":1})", true, false, 0,
         SongProcessingStatus::ready, 44100, true},
        {"null values", R"({"sample_rate":null,"duration_seconds":null,"guitar_stem_is_approximation":null})", true,
         false, 0, SongProcessingStatus::ready, 0, true},
        {"a text approximation flag", R"({"sample_rate":44100,"guitar_stem_is_approximation":"yes"})", true, false, 0,
         SongProcessingStatus::failed, std::nullopt, std::nullopt},
        {"a manifest that is no object", R"([1,2])", true, false, 0, SongProcessingStatus::failed, std::nullopt,
         std::nullopt},
        {"rest.wav deleted", R"({"sample_rate":48000})", false, false, 1, SongProcessingStatus::ready, 22050, true},
        {"no entry", nullptr, false, false, 1, SongProcessingStatus::ready, 22050, true},
        {"a pass-through entry while a real engine is available", R"({"unavailable":true,"sample_rate":0})", true,
         false, 1, SongProcessingStatus::ready, 22050, true},
        {"a pass-through entry while the pass-through is first", R"({"unavailable":true,"sample_rate":0})", true, true,
         0, SongProcessingStatus::ready, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        QTemporaryDir support;
        const QString music = support.filePath(QStringLiteral("song.flac"));
        processSongWrite(music, QByteArray("content of ") + row.situation);
        const QString digest = computeFileHash(music);
        // This must match the folder the cache derives from the digest; otherwise the laid files
        // would go unnoticed and the rows expecting 0 separations would count 1.
        const QString entry = support.filePath(QStringLiteral("song_engine_cache/") + digest);
        if (row.manifest) {
            processSongWrite(entry + QStringLiteral("/manifest.json"), row.manifest);
            // The stems hold plain text, not audio, yet rows with 0 separations expect a ready
            // song, so reuse must not depend on decoding them.
            processSongWrite(entry + QStringLiteral("/guitar_proxy.wav"), "old");
            if (row.withRest) processSongWrite(entry + QStringLiteral("/rest.wav"), "old");
        }
        auto engine = std::make_shared<ProcessSongCountingEngine>(row.passThroughFirst);
        ProcessSongUseCase useCase(SeparationEngineSelector({engine}), SeparationCache(support.path()));
        // A failed preparation still arrives here as a successful answer whose song has the failed
        // status, which is why the failing rows can use the same call.
        const Song song = valueOf<Song>([&](SongReply<Song> reply) { useCase.call(music, std::move(reply)); });

        EXPECT_EQ(engine->separations, row.separations);
        EXPECT_EQ(song.status, row.status) << song.errorMessage.value_or(QString()).toStdString();
        EXPECT_EQ(song.sourcePath, music);
        EXPECT_EQ(song.fileHash, digest);
        EXPECT_EQ(song.sampleRate, row.sampleRate);
        if (row.status == SongProcessingStatus::ready) {
            // Dereferencing is valid because each row expecting a ready song sets this field; a
            // new ready row must set it too.
            EXPECT_EQ(song.separationIsApproximation, *row.approximation);
            // Reused or newly made, the stems are expected in the same digest-named folder.
            EXPECT_EQ(song.guitarProxyStemPath, entry + QStringLiteral("/guitar_proxy.wav"));
            EXPECT_EQ(song.restStemPath, entry + QStringLiteral("/rest.wav"));
            EXPECT_FALSE(song.errorMessage.has_value());
        } else {
            EXPECT_FALSE(song.guitarProxyStemPath.has_value());
            EXPECT_FALSE(song.restStemPath.has_value());
            EXPECT_TRUE(song.errorMessage && song.errorMessage->startsWith(QStringLiteral("TypeError: ")))
                << song.errorMessage.value_or(QString()).toStdString();
        }
    }
}

TEST(ProcessSongCache, TheSameContentTwiceAtOnceIsSeparatedOnce) {
    QTemporaryDir support;
    const QString music = support.filePath(QStringLiteral("a.wav"));
    // Another folder and another name with identical bytes: the digest is the one thing the two
    // sources share.
    const QString copy = support.filePath(QStringLiteral("library/b.wav"));
    processSongWrite(music, "same content");
    processSongWrite(copy, "same content");
    auto engine = std::make_shared<ProcessSongCountingEngine>();
    ProcessSongUseCase useCase(SeparationEngineSelector({engine}), SeparationCache(support.path()));
    std::optional<SongResult<Song>> first, second;
    useCase.call(music, [&](SongResult<Song> r) { first = r; });
    // Issued without waiting for the first answer, so no finished entry can be counted on and the
    // two calls have to share one separation.
    useCase.call(copy, [&](SongResult<Song> r) { second = r; });
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    ASSERT_TRUE(first->ok() && second->ok());
    EXPECT_EQ(engine->separations, 1);
    EXPECT_EQ(first->value().status, SongProcessingStatus::ready);
    EXPECT_EQ(second->value().status, SongProcessingStatus::ready);
    // The stems are shared, but the song keeps the path its own caller passed.
    EXPECT_EQ(second->value().sourcePath, copy);
    EXPECT_EQ(first->value().guitarProxyStemPath, second->value().guitarProxyStemPath);
}

TEST(ProcessSongCache, AnUnreadableFileRaisesTheDigestFailure) {
    QTemporaryDir support;
    auto engine = std::make_shared<ProcessSongCountingEngine>();
    ProcessSongUseCase useCase(SeparationEngineSelector({engine}), SeparationCache(support.path()));
    // Here the answer itself is a failure, unlike a failed separation, which yields a song; hence
    // the raw result is awaited instead of its value.
    const auto result = await<Song>([&](SongReply<Song> reply) {
        useCase.call(support.filePath(QStringLiteral("missing.wav")), std::move(reply));
    });
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(engine->separations, 0);
}

TEST(ProcessSongCache, AFailedSeparationKeepsThePathAndDigestWithoutStems) {
    QTemporaryDir support;
    const QString music = support.filePath(QStringLiteral("a.wav"));
    processSongWrite(music, "anything");
    // A guitar reduction without weights, made to run by a chain that never asks it.
    class AlwaysAvailable : public TavrixGuitarReductionEngine {
    public:
        using TavrixGuitarReductionEngine::TavrixGuitarReductionEngine;
        // Only the availability answer is replaced. The inherited separation still runs and,
        // finding no weights in the empty support folder, produces the error text checked at the
        // end.
        void isAvailable(std::function<void(bool)> reply) override { reply(true); }
    };
    ProcessSongUseCase useCase(SeparationEngineSelector({std::make_shared<AlwaysAvailable>(support.path())}),
                               SeparationCache(support.path()));
    const Song song = valueOf<Song>([&](SongReply<Song> reply) { useCase.call(music, std::move(reply)); });
    EXPECT_EQ(song.status, SongProcessingStatus::failed);
    EXPECT_EQ(song.sourcePath, music);
    EXPECT_EQ(song.fileHash, computeFileHash(music));
    EXPECT_FALSE(song.guitarProxyStemPath || song.restStemPath || song.sampleRate);
    EXPECT_TRUE(song.errorMessage->startsWith(QStringLiteral("Exception: TavrixGuitarReductionEngine sem pesos")));
}

#ifdef TAVRIX_STEM_SEPARATOR
TEST(ProcessSongEndToEnd, TheRealProgramPreparesASongAndTheSecondCallIsACacheHit) {
    QTemporaryDir support;
    const QString music = support.filePath(QStringLiteral("five seconds.wav"));
    ASSERT_TRUE(stem_test::writeStemFixture(music, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 5.0,
                                            stem_test::stemMixSample));
    SpleeterBridgeSeams seams;
    seams.programPath = [] { return QStringLiteral(TAVRIX_STEM_SEPARATOR); };
    auto bridge = std::make_shared<SpleeterBridgeSeparationEngine>(seams);
    // Wrapping the bridge lets the test count real separations while the program does the work.
    auto counted = std::make_shared<ProcessSongCountingEngine>(false, bridge);
    ProcessSongUseCase useCase(
        SeparationEngineSelector({std::make_shared<TavrixGuitarReductionEngine>(support.path()), counted}),
        SeparationCache(support.path()));
    // The first pass separates and the second must find the entry, so the count after the loop
    // stays at 1 while both passes see the same song values.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const Song song = valueOf<Song>([&](SongReply<Song> reply) { useCase.call(music, std::move(reply)); });
        ASSERT_EQ(song.status, SongProcessingStatus::ready) << song.errorMessage.value_or(QString()).toStdString();
        EXPECT_EQ(song.sampleRate, 44100);
        EXPECT_NEAR(*song.durationSeconds, 5.0, 1e-9);
        EXPECT_TRUE(song.separationIsApproximation);
        const auto guitar = stem_test::readStemAudio(*song.guitarProxyStemPath);
        // Five seconds at 44100 Hz are 220500 frames, so the stem must be exactly as long as the
        // source.
        EXPECT_EQ(guitar.frames(), 5 * 44100);
        EXPECT_EQ(guitar.channels, 2);
    }
    EXPECT_EQ(counted->separations, 1);
    bridge->shutdown();
}

TEST(ProcessSongEndToEnd, TheAppsChainRunsTheProgramBesideTheExecutableUntilTheAppEnds) {
    QTemporaryDir support;
    const QString music = support.filePath(QStringLiteral("short.wav"));
    ASSERT_TRUE(stem_test::writeStemFixture(music, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, 0.5,
                                            stem_test::stemMixSample));
    ProviderContainer container;
    // The bridge comes from the container so that the shutdown call below, which is given just the
    // container, acts on the same instance the chain used.
    const auto bridge = container.read(separationBridgeProvider);
    ProcessSongUseCase useCase(SeparationEngineSelector::defaultChain(bridge), SeparationCache(support.path()));
    const Song song = valueOf<Song>([&](SongReply<Song> reply) { useCase.call(music, std::move(reply)); });
    ASSERT_EQ(song.status, SongProcessingStatus::ready) << song.errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(song.sampleRate, 48000);  // the program's answer, not the pass-through's 0
    // The server outlives the answer, so finishing a song does not stop it; ending it is left to
    // the shutdown step that follows.
    EXPECT_TRUE(bridge->serverRunning());
    stopOutsidePrograms(container);
    EXPECT_FALSE(bridge->serverRunning());
}
#endif

}  // namespace
}  // namespace tavrix
