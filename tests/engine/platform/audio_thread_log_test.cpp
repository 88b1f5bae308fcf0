/*
 * Tests how text gets from audio threads to standard error: lines go into a bounded queue, and a
 * writer thread or a flush takes them out and prints them. The queue is tested alone first, for
 * dropping, cutting and use by several threads. The log tests share one AudioThreadLog instance,
 * so they hold the writer and flush old lines before capturing when the result must not depend on
 * its timing. Use objects keep the writer running while they exist.
 */
#include "platform/audio_thread_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/audio_graph.h"
#include "engine/core/engine_test_support.h"
#include "platform/realtime_line_queue.h"

namespace tavrix::platform {
namespace {

// Moves on by the whole length after each hit, so overlapping hits count once. The part must not
// be empty, or the search would never advance.
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(RealtimeLineQueue, FullQueueDropsAndCountsThenFreesSlots) {
    // Room for four lines, with 8 bytes for text and 4 for the prefix, each including the
    // terminating zero.
    RealtimeLineQueue<4, 8, 4> q;
    const char* lines[] = {"one", "two", "three", "four", "five", "six"};
    int accepted = 0;
    for (const char* l : lines) accepted += q.push("p>", l) ? 1 : 0;
    EXPECT_EQ(accepted, 4);
    EXPECT_EQ(q.dropped(), 2u);
    EXPECT_EQ(q.pushed(), 4u);

    std::vector<std::string> out;
    EXPECT_EQ(q.drain([&](const char* p, const char* t) { out.push_back(std::string(p) + t); }), 4u);
    EXPECT_EQ(out, (std::vector<std::string>{"p>one", "p>two", "p>three", "p>four"}));

    // Cut to the slot (7 characters of text, 3 of prefix), and the freed slots take lines again.
    EXPECT_TRUE(q.push("long prefix", "a much longer line"));
    out.clear();
    q.drain([&](const char* p, const char* t) { out.push_back(std::string(p) + "|" + t); });
    EXPECT_EQ(out, (std::vector<std::string>{"lon|a much "}));
    EXPECT_EQ(q.dropped(), 2u);
    EXPECT_EQ(q.taken(), 5u);
}

TEST(RealtimeLineQueue, ConcurrentProducersAndConsumersLoseNothingButDrops) {
    RealtimeLineQueue<64, 32, 1> q;
    constexpr int kProducers = 4, kLines = 5000;
    // Tells the consumers when to stop. A producer counts itself out after its last push, so at
    // zero no more lines can come.
    std::atomic<int> producing{kProducers};
    std::vector<std::vector<int>> seen(kProducers);
    std::atomic<size_t> taken{0};
    auto consume = [&](std::vector<std::vector<int>>& mine) {
        return q.drain([&](const char*, const char* t) {
            int p = 0, i = 0;
            ASSERT_EQ(std::sscanf(t, "line %d %d", &p, &i), 2) << t;
            mine[static_cast<size_t>(p)].push_back(i);
        });
    };
    // Each consumer fills its own lists, so they need no lock and show the order in which that
    // consumer took the lines.
    std::vector<std::vector<int>> seenByOther(kProducers);
    std::thread other([&] {
        while (producing.load() > 0) taken += consume(seenByOther);
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            char text[32];
            for (int i = 0; i < kLines; ++i) {
                std::snprintf(text, sizeof text, "line %d %d", p, i);
                q.push(text);
            }
            --producing;
        });
    while (producing.load() > 0) taken += consume(seen);
    for (auto& t : producers) t.join();
    other.join();
    // Lines pushed between a consumer's last drain and the end of the producers are still queued,
    // and are collected here once all threads have joined.
    taken += consume(seen);

    // Each of the 20000 pushes was either taken or counted as dropped.
    EXPECT_EQ(taken.load() + q.dropped(), static_cast<size_t>(kProducers * kLines));
    EXPECT_EQ(q.taken(), taken.load());
    // Each producer's lines arrive once; each consumer sees them in the order they were written.
    for (int p = 0; p < kProducers; ++p) {
        std::vector<bool> got(kLines, false);
        for (const auto* list : {&seen[static_cast<size_t>(p)], &seenByOther[static_cast<size_t>(p)]}) {
            for (size_t k = 0; k < list->size(); ++k) {
                const int i = (*list)[k];
                ASSERT_FALSE(got[static_cast<size_t>(i)]) << "line " << p << " " << i << " twice";
                got[static_cast<size_t>(i)] = true;
                // Order is checked within one consumer's list only; between the two lists, lines
                // may interleave in any way. Gaps are allowed, since lines can be dropped.
                if (k > 0) {
                    EXPECT_LT((*list)[k - 1], i);
                }
            }
        }
    }
}

TEST(AudioThreadLog, BlockLinesReachStandardErrorFromTheWriterNotTheAudioThread) {
    AudioThreadLog& log = AudioThreadLog::instance();
    auto engine = test::makePreparedEngine(48000.0, 128, 2);
    test::StereoBlock block(128, 0.25f, 0.25f);
    // Held first, then flushed, so lines from earlier work are out before the capture starts and
    // the writer cannot print during it.
    log.holdWriter(true);
    log.flush();
    ::testing::internal::CaptureStderr();
    for (int b = 0; b < 80; ++b) tavrix_engine_process(engine.get(), block.ptrs, 2, 128);
    std::fflush(stderr);
    const std::string fromProcess = ::testing::internal::GetCapturedStderr();

    // Still held: only this flush may write the queued lines, inside the capture.
    ::testing::internal::CaptureStderr();
    log.flush();
    const std::string written = ::testing::internal::GetCapturedStderr();
    log.holdWriter(false);

    // Nothing was written while the blocks ran; everything arrives through the writer.
    EXPECT_EQ(fromProcess.find("TAVRIX DIAG_DSP"), std::string::npos) << fromProcess;
    EXPECT_EQ(fromProcess.find("PRE_RENDER"), std::string::npos) << fromProcess;
    EXPECT_EQ(countOf(written, "[TAVRIX_PATH] PRE_RENDER rms="), 2u) << written;
    EXPECT_EQ(countOf(written, "TAVRIX DIAG_DSP stage=RAW        frames=128 min="), 2u) << written;
    // The leading line break makes sure that the text starts a line of its own and is not run into
    // the one before.
    EXPECT_EQ(countOf(written, "\n[TAVRIX_PATH] NAM_OUT rms="), 2u) << written;
    EXPECT_EQ(countOf(written, "[TAVRIX_NAM] stage=NAMAmplifier block frames=128 us="), 2u) << written;
    EXPECT_EQ(written.back(), '\n');
}

TEST(AudioThreadLog, StageLineTextIsUnchanged) {
    float samples[4] = {-0.5f, 0.25f, 0.5f, 0.75f};
    float* channels[1] = {samples};
    AudioBufferView view{channels, 1, 4};
    AudioThreadLog::Use writer;
    ::testing::internal::CaptureStderr();
    printStageStatistics("Amp", view);
    AudioThreadLog::instance().flush();
    // The expected numbers can be checked by hand: the mean is 1.0 / 4 = 0.25 and the rms is the
    // root of 1.125 / 4, which is 0.530330. The stage name is padded to ten characters.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "TAVRIX DIAG_DSP stage=Amp        frames=4 min=-0.500000 max=0.750000 rms=0.530330 peak=0.750000 "
              "dc=0.250000\n");
}

TEST(AudioThreadLog, FullQueueDropsAndCounts) {
    AudioThreadLog& log = AudioThreadLog::instance();
    AudioThreadLog::Use writer;
    // A running writer would free slots during the loop and make the number of dropped lines a
    // matter of chance.
    log.holdWriter(true);
    log.flush();
    // The count belongs to the shared instance and may not start at 0, so only the difference is
    // compared.
    const uint64_t droppedBefore = log.droppedLines();
    for (size_t i = 0; i < AudioThreadLog::kCapacity + 3; ++i) audioThreadLine("line %lu\n", static_cast<unsigned long>(i));
    EXPECT_EQ(log.droppedLines() - droppedBefore, 3u);

    ::testing::internal::CaptureStderr();
    log.flush();
    const std::string written = ::testing::internal::GetCapturedStderr();
    log.holdWriter(false);
    EXPECT_EQ(countOf(written, "\n"), AudioThreadLog::kCapacity);
    EXPECT_EQ(written.rfind("line 1023\n"), written.size() - 10);
    EXPECT_EQ(written.find("line 1024"), std::string::npos);
}

TEST(AudioThreadLog, WriterStartsWithItsFirstUserAndWritesTheRestWhenTheLastGoes) {
    AudioThreadLog& log = AudioThreadLog::instance();
    // Needs a log without users, so Use objects made by other tests must be gone by now.
    ASSERT_FALSE(log.writerRunning());
    ::testing::internal::CaptureStderr();
    {
        AudioThreadLog::Use a;
        EXPECT_TRUE(log.writerRunning());
        {
            AudioThreadLog::Use b;
            audioThreadLine("first %d\n", 1);
        }
        // The inner Use has ended, but the outer one still counts, so the writer goes on.
        EXPECT_TRUE(log.writerRunning());
        audioThreadLine("second %s\n", "line");
    }
    EXPECT_FALSE(log.writerRunning());
    // No flush is called here: the end of the last Use has to write what is still queued, in
    // order, before it returns.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first 1\nsecond line\n");
}

}  // namespace
}  // namespace tavrix::platform
