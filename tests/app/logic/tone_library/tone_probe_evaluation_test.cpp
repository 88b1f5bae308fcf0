/*
 * Checks how the result of running a tone file in the engine becomes findings on its analysis.
 * probeMetrics reads the JSON answer leniently, evaluateProbe turns the metrics into findings, and
 * applyProbeRun takes a whole run, including those that timed out, crashed or were refused. The
 * tests start from one clean answer and an analysis at structure level and vary them from there.
 * Finding codes are compared as ordered lists, and several messages are pinned word for word.
 */
#include "features/tone_library/domain/tone_probe_evaluation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using ProbeEvalJson = nlohmann::ordered_json;

// Each value lies within the limits tested below, so unchanged it yields just probe_cpu and
// probe_inharmonic_ok. Every call parses a new object, which a test may freely edit.
ProbeEvalJson probeEvalCleanAnswer() {
    return ProbeEvalJson::parse(R"({"loaded":true,"probeVersion":"tavrix-probe-1","loadMs":40.5,
        "recommendedOutputDb":-9.5,"cpu":{"realtimePercent":3.2,"us64":42.0},
        "pluck":{"peakDbfs":-13.0,"rmsDbfs":-22.0,"acRmsDbfs":-22.0,"nonFinite":0},
        "silence":{"peakDbfs":-200.0,"nonFinite":0},"tone196":{"inharmonicDb":-52.0,"nonFinite":0}})");
}

std::vector<std::string> probeEvalCodes(const std::vector<ToneFinding>& findings) {
    std::vector<std::string> out;
    for (const ToneFinding& f : findings) out.push_back(f.code);
    return out;
}

// An analysis as it stands before any probe. Of the two pending checks a run settles the first;
// the second, judging the sound, must survive every run.
ToneAnalysis probeEvalModel(std::vector<ToneFinding> findings = {}) {
    ToneAnalysis a;
    a.kind = ToneFileKind::nam;
    a.verification = ToneVerificationLevel::structure;
    a.findings = std::move(findings);
    a.pendingChecks = {"Teste no motor real (carga, CPU, nível e ruído) ainda não foi feito.",
                       "Avaliação do som: só o seu ouvido pode fazer."};
    return a;
}

TEST(ToneProbeEvaluation, ThresholdsTable) {
    struct Case {
        std::string name;
        std::function<void(ToneProbeMetrics&)> change;
        std::vector<std::string> codes;
    };
    // Values exactly on a limit get the milder result: 25 is still normal and 25.1 heavy, 50 is
    // heavy and 50.1 too heavy, -60 counts as a response and -60.1 does not. A peak of 0.5 with an
    // RMS of -45 gives probe_hot without probe_quiet. The order matters as well: probe_nan or
    // probe_no_response comes before the CPU finding, then noise and inharmonic content, with
    // level or load time at the end.
    const std::vector<Case> cases{
        {"clean", [](ToneProbeMetrics&) {}, {"probe_cpu", "probe_inharmonic_ok"}},
        {"cpu 25", [](ToneProbeMetrics& m) { m.realtimePercent = 25.0; }, {"probe_cpu", "probe_inharmonic_ok"}},
        {"cpu 25.1", [](ToneProbeMetrics& m) { m.realtimePercent = 25.1; }, {"probe_cpu_heavy", "probe_inharmonic_ok"}},
        {"cpu 50", [](ToneProbeMetrics& m) { m.realtimePercent = 50.0; }, {"probe_cpu_heavy", "probe_inharmonic_ok"}},
        {"cpu 50.1", [](ToneProbeMetrics& m) { m.realtimePercent = 50.1; }, {"probe_cpu_too_heavy", "probe_inharmonic_ok"}},
        {"ac -60", [](ToneProbeMetrics& m) { m.pluckAcRmsDbfs = -60.0; }, {"probe_cpu", "probe_inharmonic_ok"}},
        {"ac -60.1", [](ToneProbeMetrics& m) { m.pluckAcRmsDbfs = -60.1; },
         {"probe_no_response", "probe_cpu", "probe_inharmonic_ok"}},
        {"hot and low rms", [](ToneProbeMetrics& m) { m.pluckPeakDbfs = 0.5; m.pluckRmsDbfs = -45.0; },
         {"probe_cpu", "probe_inharmonic_ok", "probe_hot"}},
        {"quiet", [](ToneProbeMetrics& m) { m.pluckRmsDbfs = -45.0; }, {"probe_cpu", "probe_inharmonic_ok", "probe_quiet"}},
        {"load 2000", [](ToneProbeMetrics& m) { m.loadMs = 2000.0; }, {"probe_cpu", "probe_inharmonic_ok"}},
        {"load 2500", [](ToneProbeMetrics& m) { m.loadMs = 2500.0; },
         {"probe_cpu", "probe_inharmonic_ok", "probe_slow_load"}},
        {"noisy and harsh", [](ToneProbeMetrics& m) { m.silencePeakDbfs = -39.0; m.inharmonicDb = -44.9; },
         {"probe_cpu", "probe_self_noise", "probe_inharmonic"}},
        {"nan", [](ToneProbeMetrics& m) { m.nonFinite = 3; }, {"probe_nan", "probe_cpu", "probe_inharmonic_ok"}},
    };
    for (const Case& c : cases) {
        // Read anew for each case, so no change carries over to the next.
        ToneProbeMetrics m = probeMetrics(probeEvalCleanAnswer());
        c.change(m);
        EXPECT_EQ(probeEvalCodes(evaluateProbe(m)), c.codes) << c.name;
    }
    // Two limits are exceeded at once, so a single run covers three messages: CPU first,
    // inharmonic content second, slow loading last, with 2500 ms shown as 2,5 s.
    ToneProbeMetrics m = probeMetrics(probeEvalCleanAnswer());
    m.loadMs = 2500.0;
    m.realtimePercent = 50.1;
    const std::vector<ToneFinding> f = evaluateProbe(m);
    EXPECT_EQ(f[0].message, "Uso de CPU medido neste computador: 50,1% de um núcleo (amps de fábrica: até cerca de 14%). "
                            "Pesado demais para tocar ao vivo sem estalos.");
    EXPECT_EQ(f[1].message, "Conteúdo inarmônico no tom de teste: -52,0 dB (amps de fábrica: de -49 a -55 dB).");
    EXPECT_EQ(f.back().message, "Demora 2,5 s para carregar: a troca para um preset com este amp não é instantânea.");
}

TEST(ToneProbeEvaluation, LenientReadingOfTheAnswer) {
    // A field of the wrong type is treated as absent instead of failing the whole answer: the
    // numeric version becomes "?", the cpu array gives 0, and the text peak gives no value.
    const ToneProbeMetrics m = probeMetrics(ProbeEvalJson::parse(
        R"({"loaded":true,"probeVersion":7,"cpu":[1],"pluck":{"peakDbfs":"x","acRmsDbfs":-20,"nonFinite":1.5},
            "silence":{"nonFinite":2},"tone196":{"nonFinite":1}})"));
    EXPECT_EQ(m.probeVersion, "?");
    EXPECT_EQ(m.realtimePercent, 0.0);
    EXPECT_EQ(m.pluckPeakDbfs, std::nullopt);
    EXPECT_EQ(m.pluckAcRmsDbfs, -20.0);
    // Sums the three sections. The 1.5 is not a whole number and adds nothing, so 0 + 2 + 1 = 3.
    EXPECT_EQ(m.nonFinite, 3);
    EXPECT_EQ(m.inharmonicDb, std::nullopt);
}

TEST(ToneProbeEvaluation, RunsIntoAnalyses) {
    struct Case {
        std::string name;
        ToneProbeRun run;
        // Only the codes the run adds; the finding already present is put in front when comparing.
        std::vector<std::string> codes;
        // Empty means that the message is not checked.
        std::string last;
        bool metrics;
    };
    // The run exits normally but its answer has no pluck section, which must read as no response
    // and not as an error.
    ToneProbeRun noPluck{false, 0, probeEvalCleanAnswer()};
    noPluck.answer->erase("pluck");
    // A timeout wins even over a complete answer. A missing exit code is shown as "?". Only a true
    // boolean counts as loaded, so "yes" is a refusal, and one without an error text says so.
    const std::vector<Case> cases{
        {"timeout", {true, std::nullopt, probeEvalCleanAnswer()}, {"probe_timeout"}, "", false},
        {"crash", {false, 139, std::nullopt}, {"probe_crash"},
         "O arquivo derrubou o teste no motor (código 139). Dentro da TAVRIX isso fecharia o app, por isso ele não será "
         "usado.", false},
        {"never started", {false, std::nullopt, std::nullopt}, {"probe_crash"},
         "O arquivo derrubou o teste no motor (código ?). Dentro da TAVRIX isso fecharia o app, por isso ele não será "
         "usado.", false},
        {"refused", {false, 0, ProbeEvalJson::parse(R"({"loaded":false,"error":"bad weights"})")}, {"probe_load_error"},
         "O carregador do motor recusou o arquivo (bad weights).", false},
        {"refused bare", {false, 0, ProbeEvalJson::parse(R"({"loaded":"yes"})")}, {"probe_load_error"},
         "O carregador do motor recusou o arquivo (sem detalhe).", false},
        {"no pluck", noPluck, {"probe_no_response", "probe_cpu", "probe_inharmonic_ok"}, "", true},
        {"clean", {false, 0, probeEvalCleanAnswer()}, {"probe_cpu", "probe_inharmonic_ok"}, "", true},
    };
    for (const Case& c : cases) {
        const ToneAnalysis a = applyProbeRun(probeEvalModel({{"nam_needs_ir", ToneFindingSeverity::info, "x", {}}}), c.run);
        std::vector<std::string> expected{"nam_needs_ir"};
        expected.insert(expected.end(), c.codes.begin(), c.codes.end());
        EXPECT_EQ(probeEvalCodes(a.findings), expected) << c.name;
        if (!c.last.empty()) {
            EXPECT_EQ(a.findings.back().message, c.last) << c.name;
        }
        // Holds for timeouts and crashes too: the level records that the engine test took place,
        // not that it went well.
        EXPECT_EQ(a.verification, ToneVerificationLevel::engine) << c.name;
        EXPECT_EQ(a.pendingChecks, std::vector<std::string>{"Avaliação do som: só o seu ouvido pode fazer."}) << c.name;
        EXPECT_EQ(a.probe.has_value(), c.metrics) << c.name;
    }
    const ToneAnalysis timedOut = applyProbeRun(probeEvalModel(), {true, std::nullopt, std::nullopt});
    // Reaching the engine level does not by itself settle compatibility.
    EXPECT_EQ(timedOut.compatibility(), ToneCompatibility::notVerified);
}

TEST(ToneProbeEvaluation, VersionFindingsAreConfirmedOnlyByACleanRun) {
    const ToneFinding future{"nam_version_future", ToneFindingSeverity::unverifiable,
                             "Versão 1.0.0 é mais nova que as conhecidas pelo motor (até 0.7).",
                             "Só o teste no motor (etapa E3) confirma se carrega."};
    const ToneAnalysis clean = applyProbeRun(probeEvalModel({future}), {false, 0, probeEvalCleanAnswer()});
    // The clean run turns the finding into information: it keeps its place and code, gains a
    // sentence and loses its advice.
    EXPECT_EQ(clean.findings[0],
              (ToneFinding{"nam_version_future", ToneFindingSeverity::info,
                           "Versão 1.0.0 é mais nova que as conhecidas pelo motor (até 0.7). O teste no motor confirmou "
                           "que carrega e funciona.",
                           std::nullopt}));
    EXPECT_EQ(clean.compatibility(), ToneCompatibility::compatible);

    ProbeEvalJson heavy = probeEvalCleanAnswer();
    // 80 is above the limit of 50, so the run is too heavy and the version finding must stay
    // exactly as it was.
    heavy["cpu"]["realtimePercent"] = 80.0;
    const ToneAnalysis blocked = applyProbeRun(probeEvalModel({future}), {false, 0, heavy});
    EXPECT_EQ(blocked.findings[0], future);
}

TEST(ToneProbeEvaluation, UnavailableKeepsEverythingElse) {
    const ToneAnalysis before = probeEvalModel({{"nam_needs_ir", ToneFindingSeverity::info, "x", {}}});
    const ToneAnalysis after = applyProbeUnavailable(before);
    EXPECT_EQ(probeEvalCodes(after.findings), (std::vector<std::string>{"nam_needs_ir", "probe_unavailable"}));
    // Nothing was run, so the engine test is still pending and the level stays at structure.
    EXPECT_EQ(after.pendingChecks, before.pendingChecks);
    EXPECT_EQ(after.verification, ToneVerificationLevel::structure);
    EXPECT_EQ(after.compatibility(), ToneCompatibility::notVerified);
}

}  // namespace
}  // namespace tavrix
