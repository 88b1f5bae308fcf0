/*
 * Feeds JSON model files, mostly built by small factories and then altered in one place, to
 * analyzeNam and checks its findings, info and fingerprint. A blocking defect ends the analysis
 * and leaves info and fingerprint empty, while milder findings are collected beside a usable
 * result. Several tests compare the full list of codes, so the order in which findings are added
 * is part of what they fix. The rest covers weight counts, sample rates, containers, metadata and
 * what the fingerprint depends on.
 */
#include "features/tone_library/domain/nam_file_analysis.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using NamTestJson = nlohmann::ordered_json;

// Keeps the order of the findings, so a comparison with a list also checks which one was reported
// first.
std::vector<std::string> namTestCodes(const NamAnalysisResult& r) {
    std::vector<std::string> out;
    for (const ToneFinding& f : r.findings) out.push_back(f.code);
    return out;
}

// The pointer leads into r.findings and is good only while that result lives unchanged. It is null
// when the code was not reported, so tests assert on it before reading the message.
const ToneFinding* namTestFind(const NamAnalysisResult& r, const std::string& code) {
    const auto it = std::find_if(r.findings.begin(), r.findings.end(), [&](const ToneFinding& f) { return f.code == code; });
    return it == r.findings.end() ? nullptr : &*it;
}

// A layer with the full set of keys that files of version 0.5.4 need; tests erase from it to get
// an incomplete one.
NamTestJson namTestWaveNetLayer() {
    return NamTestJson{{"input_size", 1},   {"condition_size", 1}, {"head_size", 1},
                       {"channels", 8},     {"kernel_size", 3},    {"dilations", {1, 2}},
                       {"activation", "Tanh"}, {"gated", false},   {"head_bias", true}};
}

// An acceptable file by default. The number of weights is free here, unlike in an LSTM: ten pass
// with this structure. The gear type "amp" has no cabinet, which is why nam_needs_ir turns up in
// the expected lists.
NamTestJson namTestWaveNet(const std::string& version = "0.5.4", int weights = 10) {
    return NamTestJson{{"version", version},
                       {"architecture", "WaveNet"},
                       {"config", {{"layers", {namTestWaveNetLayer()}}}},
                       {"sample_rate", 48000},
                       {"metadata", {{"loudness", -12.5}, {"gear_type", "amp"}}},
                       {"weights", std::vector<double>(static_cast<size_t>(weights), 0.25)}};
}

// The weights argument must match what layers and hidden imply, or the analysis stops; passing a
// wrong number is how the tests provoke that.
NamTestJson namTestLstm(int layers, int hidden, int weights) {
    return NamTestJson{{"version", "0.5.4"},
                       {"architecture", "LSTM"},
                       {"config", {{"num_layers", layers}, {"hidden_size", hidden}}},
                       {"sample_rate", 48000},
                       {"metadata", {{"loudness", -12.5}, {"gear_type", "amp"}}},
                       {"weights", std::vector<double>(static_cast<size_t>(weights), 0.1)}};
}

NamAnalysisResult namTestRun(const NamTestJson& j) { return analyzeNam(j.dump()); }

TEST(NamFileAnalysis, StopsAtTheFirstStructuralDefect) {
    struct Case {
        std::string bytes;
        std::string code;
    };
    // Each row gets past the checks of the rows before it and fails at the next: text, object,
    // architecture, version, config, weights. The row that starts with a byte order mark reaches
    // the version check, so the mark is skipped. The container row stops at its empty list of
    // submodels although it has neither version nor weights.
    const std::vector<Case> cases{
        {"", "nam_invalid_json"},
        {std::string("\x8f\xff\xfe\x01\xc3", 5), "nam_not_text"},
        {"[1,2]", "nam_not_object"},
        {"{\"version\":\"0.5.4\"}", "nam_missing_architecture"},
        {"\xEF\xBB\xBF{\"architecture\":\"LSTM\"}", "nam_missing_version"},
        {"{\"architecture\":\"LSTM\",\"version\":\"0.5.4\",\"weights\":[1]}", "nam_missing_config"},
        {"{\"architecture\":\"LSTM\",\"version\":\"0.5.4\",\"config\":{},\"weights\":[]}", "nam_missing_weights"},
        {"{\"architecture\":\"LSTM\",\"version\":\"0.5.4\",\"config\":{},\"weights\":[1,\"x\"]}", "nam_bad_weights"},
        {"{\"architecture\":\"LSTM\",\"version\":\"0.5.4\",\"config\":{},\"weights\":[1,null]}", "nam_bad_weights"},
        {"{\"architecture\":\"WaveNet\",\"version\":\"0.5.4\",\"config\":{\"layers\":[]},\"weights\":[1]}",
         "nam_wavenet_layers"},
        {"{\"architecture\":\"SlimmableContainer\",\"config\":{\"submodels\":[]}}", "nam_slimmable_invalid"},
    };
    for (const Case& c : cases) {
        const NamAnalysisResult r = analyzeNam(c.bytes);
        ASSERT_FALSE(r.findings.empty()) << c.code;
        // The defect is looked for at the end because the analysis stops there; milder findings
        // may come before it.
        EXPECT_EQ(r.findings.back().code, c.code);
        EXPECT_EQ(r.findings.back().severity, ToneFindingSeverity::blocking) << c.code;
        EXPECT_FALSE(r.info.has_value()) << c.code;
        EXPECT_FALSE(r.fingerprint.has_value()) << c.code;
    }
    EXPECT_EQ(analyzeNam("").findings[0].message, "O conteúdo do .nam está quebrado (JSON inválido ou incompleto).");
}

TEST(NamFileAnalysis, OldWaveNetNeedsEveryLayerKeyModernDoesNot) {
    NamTestJson file = namTestWaveNet("0.5.4");
    // Both keys are missing from the same layer, and the message has to name them together in this
    // order.
    file["config"]["layers"][0].erase("gated");
    file["config"]["layers"][0].erase("head_bias");
    const NamAnalysisResult old = namTestRun(file);
    ASSERT_NE(namTestFind(old, "nam_wavenet_incomplete"), nullptr);
    EXPECT_EQ(namTestFind(old, "nam_wavenet_incomplete")->message,
              "Modelo WaveNet com camada incompleta (falta: gated, head_bias). O carregador do motor não aceita.");
    // The same incomplete layer is accepted once the version is 0.5.5, so the requirement depends
    // on the version and not on the content alone.
    file["version"] = "0.5.5";
    const NamAnalysisResult modern = namTestRun(file);
    EXPECT_TRUE(modern.info.has_value());
    EXPECT_EQ(modern.info->configSummary, "WaveNet 1 bloco(s), canais 8");
}

TEST(NamFileAnalysis, VersionsAndArchitectures) {
    struct Case {
        std::string architecture, version;
        std::vector<std::string> codes;
        std::string summary;  // empty: stopped
    };
    // An unreadable version is a mere remark for WaveNet but stops ConvNet, which needs a version
    // known to be new enough. 0.10.1 passes next to 0.6.0 because the parts are compared as
    // numbers, not as text. "0.6" lacks its third part and "v0.6.0" starts with a letter, so both
    // are unknown. Leading blanks are skipped, and a major number too large for 64 bits still
    // counts as newer.
    const std::vector<Case> cases{
        {"WaveNet", "1.0.0", {"nam_version_future", "nam_needs_ir"}, "WaveNet 1 bloco(s), canais 8"},
        {"WaveNet", "beta", {"nam_version_unknown", "nam_needs_ir"}, "WaveNet 1 bloco(s), canais 8"},
        {"ConvNet", "0.5.4", {"nam_arch_unsupported"}, ""},
        {"ConvNet", "beta", {"nam_version_unknown", "nam_arch_unsupported"}, ""},
        {"ConvNet", "0.6.0", {"nam_arch_engine_test", "nam_needs_ir"}, "ConvNet"},
        {"ConvNet", " 0.10.1-rc", {"nam_arch_engine_test", "nam_needs_ir"}, "ConvNet"},
        {"ConvNet", "0.6", {"nam_version_unknown", "nam_arch_unsupported"}, ""},
        {"ConvNet", "v0.6.0", {"nam_version_unknown", "nam_arch_unsupported"}, ""},
        {"WaveNet", "\t99999999999999999999.0.0", {"nam_version_future", "nam_needs_ir"}, "WaveNet 1 bloco(s), canais 8"},
    };
    for (const Case& c : cases) {
        NamTestJson file = namTestWaveNet(c.version);
        // Only the name changes, so the ConvNet rows still carry a WaveNet config; the outcome
        // rests on the name and the version.
        file["architecture"] = c.architecture;
        const NamAnalysisResult r = namTestRun(file);
        EXPECT_EQ(namTestCodes(r), c.codes) << c.architecture << " " << c.version;
        // A stopped analysis has no info, which is compared as an empty summary.
        EXPECT_EQ(r.info ? r.info->configSummary : "", c.summary) << c.version;
    }
    NamTestJson beta = namTestWaveNet("beta");
    EXPECT_EQ(namTestRun(beta).findings[0].message, "Versão \"beta\" não reconhecida.");
    NamTestJson future = namTestWaveNet("1.0.0");
    EXPECT_EQ(namTestRun(future).findings[0].message, "Versão 1.0.0 é mais nova que as conhecidas pelo motor (até 0.7).");
    NamTestJson conv = namTestWaveNet("0.5.4");
    conv["architecture"] = "ConvNet";
    EXPECT_EQ(namTestRun(conv).findings[0].message,
              "O motor atual não carrega modelos do tipo \"ConvNet\" nesta versão de arquivo (0.5.4).");
}

TEST(NamFileAnalysis, LstmWeightCount) {
    // 4·16·(1 + 16) + 6·16 + 16 + 1
    EXPECT_TRUE(namTestRun(namTestLstm(1, 16, 1201)).info.has_value());
    // The formula gives 1088 + 96 + 17 = 1201, so a single missing weight is enough to stop, and
    // the message gives both counts.
    const NamAnalysisResult off = namTestRun(namTestLstm(1, 16, 1200));
    ASSERT_FALSE(off.info.has_value());
    EXPECT_EQ(off.findings.back().message, "A quantidade de pesos não confere com a estrutura (esperado 1201, tem 1200).");
    // A second layer takes H inputs: 1201 - 17 + 4·16·32 + 96 + 17.
    const NamAnalysisResult two = namTestRun(namTestLstm(2, 16, 1201 + 4 * 16 * 32 + 96));
    ASSERT_TRUE(two.info.has_value());
    EXPECT_EQ(two.info->configSummary, "LSTM 2 camada(s) x 16");
    // 1201 + 2048 + 96 = 3345: the closing 17 weights belong to the whole model and are counted
    // once, not once per layer.
    EXPECT_EQ(two.info->weightCount, 1201 + 4 * 16 * 32 + 96);
}

TEST(NamFileAnalysis, AbsurdLstmConfigurationsAreFindingsNotOverflows) {
    // Values that are fractional, zero, negative, text or far too large must be turned down before
    // they enter the weight formula. In the fifth row both numbers are plain integers, but the
    // count would be near 8·10^27, beyond 64 bits.
    const std::vector<NamTestJson> configs{
        {{"num_layers", 1}, {"hidden_size", 1e300}},
        {{"num_layers", 1}, {"hidden_size", 16.5}},
        {{"num_layers", 0}, {"hidden_size", 16}},
        {{"num_layers", 1}, {"hidden_size", "16"}},
        {{"num_layers", 1000000000}, {"hidden_size", 1000000000}},
        {{"num_layers", 1}, {"hidden_size", 16}, {"input_size", -3}},
        {{"num_layers", 9223372036854775807LL}, {"hidden_size", 16}},
    };
    for (const NamTestJson& config : configs) {
        NamTestJson file = namTestLstm(1, 16, 1201);
        file["config"] = config;
        const NamAnalysisResult r = namTestRun(file);
        ASSERT_FALSE(r.findings.empty());
        EXPECT_EQ(r.findings.back().code, "nam_lstm_config") << config.dump();
    }
    NamTestJson huge = namTestLstm(1, 16, 1201);
    // Large, but still within 64 bits, so the count is worked out and reported as a mismatch:
    // 4·10^12 for the first layer and 999 times 8·10^12 for the others make up nearly all of it.
    huge["config"] = {{"num_layers", 1000}, {"hidden_size", 1000000}};
    EXPECT_EQ(namTestRun(huge).findings.back().message,
              "A quantidade de pesos não confere com a estrutura (esperado 7996006005000001, tem 1201).");
}

TEST(NamFileAnalysis, SampleRates) {
    struct Case {
        std::string architecture;
        NamTestJson rate;
        std::string code;  // empty: no rate finding
        std::string message;
    };
    // What a rate leads to depends on the type: 24 kHz is half of 48 and accepted for WaveNet, but
    // it is a mismatch for LSTM. A rate given as text counts as missing, just like an absent one.
    // For ConvNet the rate cannot be judged from the file alone.
    const std::vector<Case> cases{
        {"WaveNet", 48000, "", ""},
        {"WaveNet", 24000, "nam_rate_oversampled", "Modelo de 24 kHz: o motor adapta exatamente para 48 kHz."},
        {"LSTM", 24000, "nam_rate_mismatch",
         "Modelo treinado em 24 kHz. O motor roda a 48 kHz e esta versão não converte a taxa do modelo: o timbre "
         "ficaria diferente do capturado."},
        {"WaveNet", 44100, "nam_rate_mismatch", ""},
        {"WaveNet", 96000, "nam_rate_mismatch", ""},
        {"WaveNet", 1e300, "nam_rate_mismatch", ""},
        {"WaveNet", 0.5, "nam_rate_mismatch", ""},
        {"WaveNet", nullptr, "nam_rate_missing", ""},
        {"WaveNet", "48000", "nam_rate_missing", ""},
        {"ConvNet", 44100, "nam_rate_unverified",
         "Modelo de 44,1 kHz num tipo que só o teste no motor (etapa E3) consegue conferir."},
    };
    for (const Case& c : cases) {
        // Version 0.6.0 lets the ConvNet row through; with 0.5.4 it would stop at the architecture
        // and never reach the rate.
        NamTestJson file = c.architecture == "LSTM" ? namTestLstm(1, 16, 1201) : namTestWaveNet("0.6.0");
        file["architecture"] = c.architecture;
        // A null in the table stands for a file without the key, not for a key that holds null.
        if (c.rate.is_null()) file.erase("sample_rate");
        else file["sample_rate"] = c.rate;
        const NamAnalysisResult r = namTestRun(file);
        const auto codes = namTestCodes(r);
        // Finds the first code that starts with "nam_rate", since other findings, such as the one
        // about the missing cabinet, are in the same list.
        const auto rateFinding = std::find_if(r.findings.begin(), r.findings.end(),
                                              [](const ToneFinding& f) { return f.code.rfind("nam_rate", 0) == 0; });
        if (c.code.empty()) {
            EXPECT_EQ(rateFinding, r.findings.end()) << c.rate.dump();
            continue;
        }
        // Must stop the test here, because the iterator is read on the next line.
        ASSERT_NE(rateFinding, r.findings.end()) << c.rate.dump();
        EXPECT_EQ(rateFinding->code, c.code) << c.rate.dump();
        if (!c.message.empty()) {
            EXPECT_EQ(rateFinding->message, c.message);
        }
    }
}

TEST(NamFileAnalysis, ContainerSumsWeightsAndNamesEachSummaryOnce) {
    NamTestJson a = namTestWaveNet("0.5.4", 10), b = namTestWaveNet("0.5.4", 20), c = namTestWaveNet("0.5.4", 30);
    // None of the three levels has a rate, yet nam_rate_missing is expected a single time for the
    // whole package.
    for (NamTestJson* m : {&a, &b, &c}) m->erase("sample_rate");
    // The first two levels now share one summary and the third differs, so the package text lists
    // two summaries for three levels. The weights still add up over all three: 10 + 20 + 30 = 60.
    c["config"]["layers"][0]["channels"] = 16;
    const NamTestJson file{{"version", "0.5.4"},
                           {"architecture", "SlimmableContainer"},
                           {"config", {{"submodels", {{{"max_value", 0.3}, {"model", a}},
                                                      {{"max_value", 0.6}, {"model", b}},
                                                      {{"max_value", 1.0}, {"model", c}}}}}}};
    const NamAnalysisResult r = namTestRun(file);
    ASSERT_TRUE(r.info.has_value());
    EXPECT_EQ(r.info->weightCount, 60);
    EXPECT_EQ(r.info->submodelCount, 3);
    EXPECT_EQ(r.info->configSummary,
              "Pacote com 3 níveis de qualidade (WaveNet 1 bloco(s), canais 8, WaveNet 1 bloco(s), canais 16)");
    EXPECT_EQ(namTestCodes(r), (std::vector<std::string>{"nam_rate_missing", "nam_needs_ir"}));
    EXPECT_EQ(r.info->metadata.loudness, -12.5);  // taken from the first level that has metadata

    NamTestJson broken = file;
    // The levels are read in order: the wrong rate of the first is reported, then the second stops
    // the analysis for lack of max_value. The earlier finding stays in the list.
    broken["config"]["submodels"][0]["model"]["sample_rate"] = 44100;
    broken["config"]["submodels"][1].erase("max_value");
    const NamAnalysisResult stopped = namTestRun(broken);
    EXPECT_EQ(namTestCodes(stopped), (std::vector<std::string>{"nam_rate_mismatch", "nam_slimmable_invalid"}));
    EXPECT_EQ(stopped.findings.back().message, "Um dos níveis de qualidade do pacote está corrompido.");
    EXPECT_FALSE(stopped.fingerprint.has_value());
}

TEST(NamFileAnalysis, MetadataGearAndLevels) {
    struct Case {
        NamTestJson gearType;
        std::optional<bool> includesCabinet;
        std::string code;
    };
    // The gear type is compared without regard to case or surrounding blanks. An unlisted word or
    // null leaves includesCabinet empty, which means unknown and differs from false.
    const std::vector<Case> cases{{"Amp_Cab", true, "nam_includes_cab"},
                                  {"PEDAL", false, "nam_needs_ir"},
                                  {"  preamp ", false, "nam_needs_ir"},
                                  {"guitar", std::nullopt, "nam_cab_unknown"},
                                  {nullptr, std::nullopt, "nam_cab_unknown"}};
    for (const Case& c : cases) {
        NamTestJson file = namTestWaveNet("0.5.5");
        file["metadata"]["gear_type"] = c.gearType;
        const NamAnalysisResult r = namTestRun(file);
        ASSERT_TRUE(r.info.has_value());
        EXPECT_EQ(r.info->includesCabinet, c.includesCabinet) << c.gearType.dump();
        // The cabinet finding comes last here because these files have no input level, which would
        // be reported after it.
        EXPECT_EQ(r.findings.back().code, c.code) << c.gearType.dump();
    }
    NamTestJson file = namTestWaveNet("0.5.5");
    // Replaces the whole metadata, so loudness and gear type are gone and bring their own
    // findings. The name is trimmed, an empty text counts as absent, and month and day are padded
    // to two digits.
    file["metadata"] = {{"name", "  Lead  "}, {"modeled_by", ""}, {"date", {{"year", 2024}, {"month", 3}, {"day", 7}}},
                        {"input_level_dbu", 12.25}};
    const NamAnalysisResult r = namTestRun(file);
    ASSERT_TRUE(r.info.has_value());
    EXPECT_EQ(r.info->metadata.name, "Lead");
    EXPECT_EQ(r.info->metadata.modeledBy, std::nullopt);
    EXPECT_EQ(r.info->metadata.date, "2024-03-07");
    EXPECT_EQ(namTestCodes(r), (std::vector<std::string>{"nam_no_loudness", "nam_cab_unknown", "nam_input_level"}));
    // 12.25 is exact in binary and lies halfway between 12.2 and 12.3, so the text must round the
    // tie up; rounding to even would give 12,2.
    EXPECT_EQ(r.findings.back().message, "Capturado com entrada calibrada em 12,3 dBu.");
}

TEST(NamFileAnalysis, FingerprintFollowsTheWeightsOnly) {
    NamTestJson file = namTestLstm(1, 16, 1201);
    file["weights"][5] = -0.375;
    const NamAnalysisResult a = namTestRun(file);
    NamTestJson other = file;
    other["metadata"]["name"] = "Outro";
    // Differs in both metadata and indentation, so equal fingerprints show that neither the other
    // fields nor the file's layout is hashed.
    const NamAnalysisResult b = analyzeNam(other.dump(4));
    file["weights"][5] = -0.376;
    const NamAnalysisResult c = namTestRun(file);
    ASSERT_TRUE(a.fingerprint && b.fingerprint && c.fingerprint);
    EXPECT_EQ(a.fingerprint, b.fingerprint);
    EXPECT_NE(a.fingerprint, c.fingerprint);
    EXPECT_EQ(a.fingerprint->rfind("nam:", 0), 0u);
    // The prefix "nam:" and 64 hexadecimal digits, the length of a SHA-256 digest.
    EXPECT_EQ(a.fingerprint->size(), 68u);
    // Integer and real spellings of one weight are one weight.
    const std::string asInt = "{\"version\":\"0.6.0\",\"architecture\":\"X\",\"config\":{},\"weights\":[1,2]}";
    const std::string asReal = "{\"version\":\"0.6.0\",\"architecture\":\"X\",\"config\":{},\"weights\":[1.0,2e0]}";
    ASSERT_TRUE(analyzeNam(asInt).fingerprint.has_value());
    EXPECT_EQ(analyzeNam(asInt).fingerprint, analyzeNam(asReal).fingerprint);
}

TEST(NamFileAnalysis, WeightFingerprintIsSha256OfLittleEndianDoubles) {
    // One weight 1.0: 00 00 00 00 00 00 F0 3F.
    const std::string modern = "{\"version\":\"0.6.0\",\"architecture\":\"X\",\"config\":{},\"sample_rate\":48000,"
                               "\"weights\":[1]}";
    const NamAnalysisResult r = analyzeNam(modern);
    ASSERT_TRUE(r.fingerprint.has_value());
    // Comparing two results with each other would not notice a changed number width, byte order or
    // prefix, since both would change alike. A fixed digest does.
    EXPECT_EQ(*r.fingerprint, "nam:6c3c396ed6b5c36dcae172271f462051b1266b851e92df3deea8ac65478fd712");
}

}  // namespace
}  // namespace tavrix
