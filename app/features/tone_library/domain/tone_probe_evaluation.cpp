/*
 * Turns one run of the tone probe into findings for the user and merges them into an analysis made
 * earlier from the file. The run is sorted into timeout, crash, refused load or a loaded model;
 * for a loaded model the JSON becomes metrics, and fixed limits turn the metrics into findings. A
 * run that loads with nothing blocking also softens the earlier guesses about whether the engine
 * can take the file. The functions keep no state between calls: they read the analysis passed in
 * and return a new one.
 */
#include "features/tone_library/domain/tone_probe_evaluation.h"

#include "features/tone_library/domain/tone_number_text.h"

#include <algorithm>

namespace tavrix {

namespace {

using Json = nlohmann::ordered_json;
using Severity = ToneFindingSeverity;

// applyProbeRun finds the pending check by comparing this whole sentence, so it has to equal the
// text stored in the analysis letter for letter. If one side is reworded alone, the check stays
// listed as pending after the probe has run.
constexpr const char* kEngineTestPending = "Teste no motor real (carga, CPU, nível e ruído) ainda não foi feito.";
constexpr const char* kFactoryInharmonic = "(amps de fábrica: de -49 a -55 dB)";

// Gives a reference in every case: to the nested object, or to one shared empty object when the
// parent or the value is not an object. The static keeps that reference valid after the return, so
// callers can hold it and look up keys without further checks.
const Json& objectOrEmpty(const Json& parent, const char* key) {
    static const Json empty = Json::object();
    if (!parent.is_object()) return empty;
    const auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? *it : empty;
}

// A missing key and a value that is not a number both give none, so the caller decides whether
// absence means 0 or "not measured".
std::optional<double> number(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// The unsigned test comes first because the JSON library also answers true to is_number_integer
// for unsigned values. Those are capped at 2^30 before the cast, so a huge count neither turns
// negative nor overflows when probeMetrics adds the three sections. Anything that is not an
// integer counts as 0.
std::int64_t nonFiniteOf(const Json& object) {
    const auto it = object.find("nonFinite");
    if (it == object.end()) return 0;
    if (it->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 1u << 30));
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return 0;
}

std::string one(double value) { return decimalComma(value, 1); }

}  // namespace

ToneProbeMetrics probeMetrics(const Json& answer) {
    ToneProbeMetrics m;
    // An answer that is not an object is replaced by the shared empty object, so the lookups below
    // find nothing and the defaults stand.
    const Json& root = answer.is_object() ? answer : objectOrEmpty(answer, "");
    if (const auto it = root.find("probeVersion"); it != root.end() && it->is_string()) m.probeVersion = it->get<std::string>();
    // Missing times and loads become 0, which lies under the warning limits of evaluateProbe. The
    // levels further down stay optional instead, because 0 dBFS would be a real and very loud
    // reading.
    m.loadMs = number(root, "loadMs").value_or(0.0);
    m.recommendedOutputDb = number(root, "recommendedOutputDb").value_or(0.0);
    const Json& cpu = objectOrEmpty(root, "cpu");
    m.realtimePercent = number(cpu, "realtimePercent").value_or(0.0);
    m.usPerSample64 = number(cpu, "us64").value_or(0.0);
    const Json& pluck = objectOrEmpty(root, "pluck");
    m.pluckPeakDbfs = number(pluck, "peakDbfs");
    m.pluckRmsDbfs = number(pluck, "rmsDbfs");
    m.pluckAcRmsDbfs = number(pluck, "acRmsDbfs");
    const Json& silence = objectOrEmpty(root, "silence");
    m.silencePeakDbfs = number(silence, "peakDbfs");
    const Json& tone = objectOrEmpty(root, "tone196");
    m.inharmonicDb = number(tone, "inharmonicDb");
    m.nonFinite = nonFiniteOf(pluck) + nonFiniteOf(silence) + nonFiniteOf(tone);
    return m;
}

// The checks are independent, so one model can collect several findings, and a blocking one does
// not end the list. The CPU check adds exactly one finding whatever the value.
std::vector<ToneFinding> evaluateProbe(const ToneProbeMetrics& m) {
    std::vector<ToneFinding> out;
    if (m.nonFinite > 0) {
        out.push_back({"probe_nan", Severity::blocking,
                       "O modelo gera valores inválidos na saída. Isso viraria estalos ou silêncio.",
                       "O arquivo está corrompido. Baixe de novo."});
    }
    // A missing level is treated like a dead output. Exactly -60.0 still counts as a response, the
    // same border the quiet check below uses.
    if (!m.pluckAcRmsDbfs || *m.pluckAcRmsDbfs < -60.0) {
        out.push_back({"probe_no_response", Severity::blocking,
                       "O modelo carrega, mas não responde à guitarra (a saída fica parada).",
                       "O arquivo está corrompido ou foi treinado errado. Escolha outro."});
    }
    const std::string c = "Uso de CPU medido neste computador: " + one(m.realtimePercent) +
                          "% de um núcleo (amps de fábrica: até cerca de 14%).";
    // Both limits are exclusive: 50.0 is still a limitation and 25.0 is still plain information.
    if (m.realtimePercent > 50.0) {
        out.push_back({"probe_cpu_too_heavy", Severity::blocking, c + " Pesado demais para tocar ao vivo sem estalos.",
                       "Procure uma versão \"lite\" ou \"standard\" do mesmo timbre."});
    } else if (m.realtimePercent > 25.0) {
        out.push_back({"probe_cpu_heavy", Severity::limitation,
                       c + " Modelo pesado: com buffer pequeno e muitos efeitos pode estalar.",
                       "Teste tocando com o buffer que você usa no palco."});
    } else {
        out.push_back({"probe_cpu", Severity::info, c, std::nullopt});
    }
    if (m.silencePeakDbfs && *m.silencePeakDbfs > -40.0) {
        out.push_back({"probe_self_noise", Severity::limitation,
                       "Gera som mesmo sem tocar (" + one(*m.silencePeakDbfs) + " dBFS): chiado ou zumbido de fundo.",
                       "Use o noise gate do preset."});
    }
    if (m.inharmonicDb) {
        const std::string value = one(*m.inharmonicDb);
        // Less negative is worse here: -44.9 dB is a limitation, while -45.0 dB is reported as
        // information. Without a measured value neither finding is made.
        if (*m.inharmonicDb > -45.0) {
            out.push_back({"probe_inharmonic", Severity::limitation,
                           "Conteúdo inarmônico alto no tom de teste: " + value + " dB " + kFactoryInharmonic +
                               ". Pode soar áspero ou com chiado enquanto se toca.",
                           "Ouça com atenção antes de usar no palco."});
        } else {
            out.push_back({"probe_inharmonic_ok", Severity::info,
                           "Conteúdo inarmônico no tom de teste: " + value + " dB " + kFactoryInharmonic + ".",
                           std::nullopt});
        }
    }
    // Too loud and too quiet exclude each other. The quiet branch also asks for an AC level of at
    // least -60, with -999 standing in for a missing one, so a model already reported as not
    // responding is not called quiet as well.
    if (m.pluckPeakDbfs && *m.pluckPeakDbfs > 0.0) {
        out.push_back({"probe_hot", Severity::limitation,
                       "Saída muito alta (pico de +" + one(*m.pluckPeakDbfs) +
                           " dBFS com a palhetada de teste). O teto de segurança segura, mas o timbre pode comprimir.",
                       "Baixe o nível do preset ao usar este amp."});
    } else if (m.pluckRmsDbfs && *m.pluckRmsDbfs < -40.0 && m.pluckAcRmsDbfs.value_or(-999.0) >= -60.0) {
        out.push_back({"probe_quiet", Severity::limitation,
                       "Saída bem mais baixa que os amps de fábrica (" + one(*m.pluckRmsDbfs) + " dBFS RMS).",
                       "Suba o nível do preset ao usar este amp."});
    }
    // The limit is in milliseconds and the text in seconds: 2500 ms reads as "2,5 s".
    if (m.loadMs > 2000.0) {
        out.push_back({"probe_slow_load", Severity::limitation,
                       "Demora " + one(m.loadMs / 1000.0) +
                           " s para carregar: a troca para um preset com este amp não é instantânea.",
                       std::nullopt});
    }
    return out;
}

ToneAnalysis applyProbeRun(const ToneAnalysis& analysis, const ToneProbeRun& run) {
    std::vector<ToneFinding> probeFindings;
    std::optional<ToneProbeMetrics> metrics;
    // Timeout is tested before the missing answer: a run stopped for time may have no answer
    // either, and would otherwise be reported as a crash, which blocks the model.
    if (run.timedOut) {
        probeFindings.push_back({"probe_timeout", Severity::unverifiable,
                                 "O teste no motor não terminou em 60 s. Isso costuma acontecer com o computador muito "
                                 "ocupado.",
                                 "Feche programas pesados e use \"Analisar de novo\". Se repetir sempre, o modelo é "
                                 "pesado demais."});
    } else if (!run.answer) {
        probeFindings.push_back({"probe_crash", Severity::blocking,
                                 "O arquivo derrubou o teste no motor (código " +
                                     (run.exitCode ? std::to_string(*run.exitCode) : std::string("?")) +
                                     "). Dentro da TAVRIX isso fecharia o app, por isso ele não será usado.",
                                 "Baixe o arquivo de novo ou escolha outro."});
    } else {
        const Json& answer = *run.answer;
        const auto loaded = answer.find("loaded");
        // Only a boolean true counts as loaded. The type is tested before get<bool>(), which
        // throws on any other JSON type.
        if (loaded == answer.end() || !loaded->is_boolean() || !loaded->get<bool>()) {
            const auto error = answer.find("error");
            const std::string why = error != answer.end() && error->is_string() ? error->get<std::string>() : "sem detalhe";
            probeFindings.push_back({"probe_load_error", Severity::blocking,
                                     "O carregador do motor recusou o arquivo (" + why + ").",
                                     "O arquivo está incompleto ou num formato que este motor não lê."});
        } else {
            metrics = probeMetrics(answer);
            probeFindings = evaluateProbe(*metrics);
        }
    }
    // Needs metrics as well as no blocking finding, so a timeout, which is merely unverifiable,
    // confirms nothing. Limitations such as high CPU use do not prevent it.
    const bool confirmed = metrics && std::none_of(probeFindings.begin(), probeFindings.end(), [](const ToneFinding& f) {
                               return f.severity == Severity::blocking;
                           });
    std::vector<ToneFinding> findings;
    for (const ToneFinding& f : analysis.findings) {
        // These codes were given without running the model. Once it has run well they keep their
        // code and text but drop to information, gain a closing sentence and lose their guidance.
        const bool guessed = f.code == "nam_arch_engine_test" || f.code == "nam_version_future" ||
                             f.code == "nam_version_unknown";
        if (confirmed && guessed) {
            findings.push_back({f.code, Severity::info, f.message + " O teste no motor confirmou que carrega e funciona.",
                                std::nullopt});
        } else {
            findings.push_back(f);
        }
    }
    // Moves the probe findings behind those of the file, so `confirmed` has to be worked out
    // before this point.
    for (ToneFinding& f : probeFindings) findings.push_back(std::move(f));
    std::vector<std::string> pending;
    for (const std::string& check : analysis.pendingChecks) {
        if (check != kEngineTestPending) pending.push_back(check);
    }
    // The engine level is set on every branch, timeout and crash included; metrics stay empty
    // unless the model loaded.
    return analysis.copyWith(std::move(findings), ToneVerificationLevel::engine, std::move(pending), metrics);
}

// Hands over findings alone: unlike applyProbeRun it neither raises the verification level nor
// removes the pending engine test.
ToneAnalysis applyProbeUnavailable(const ToneAnalysis& analysis) {
    std::vector<ToneFinding> findings = analysis.findings;
    findings.push_back({"probe_unavailable", Severity::unverifiable,
                        "O teste no motor não está disponível nesta instalação. Só a estrutura do arquivo foi conferida.",
                        "Reinstale a TAVRIX para ter o teste completo."});
    return analysis.copyWith(std::move(findings));
}

}  // namespace tavrix
