/*
 * Reads the text of a NAM model file, judges whether the engine can take it and gathers what the
 * user is told about it. analyzeNam checks the encoding, parses the JSON and sends the root model,
 * or the submodels of a container in turn, through Ctx::checkModel. Ctx collects findings and
 * weights across those calls, and the weights become the fingerprint at the end. A failed
 * structure check ends the analysis with findings alone, while a blocking sample rate is recorded
 * and the analysis goes on. Pointers to JSON values lead into the parsed root and depend on its
 * lifetime.
 */
#include "features/tone_library/domain/nam_file_analysis.h"

#include "features/tone_library/domain/tone_digest.h"
#include "features/tone_library/domain/tone_number_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tavrix {

namespace {

using NamJson = nlohmann::json;
using Severity = ToneFindingSeverity;

constexpr const char* kIncompleteDownload = "O arquivo está incompleto. Baixe de novo.";
constexpr const char* kCorrupt = "O arquivo está corrompido. Baixe de novo.";
constexpr const char* kIncompleteAskAuthor = "O arquivo está incompleto. Baixe de novo ou peça ao autor.";
constexpr const char* kEngineTestGuidance = "Só o teste no motor (etapa E3) confirma se carrega.";

// The code identifies a finding: dedupedFindings keeps one entry per code, so two conditions that
// should both be shown need different codes.
ToneFinding finding(const char* code, Severity severity, std::string message,
                    std::optional<std::string> guidance = std::nullopt) {
    return ToneFinding{code, severity, std::move(message), std::move(guidance)};
}

ToneFinding missingArchitecture() {
    return finding("nam_missing_architecture", Severity::blocking,
                   "Falta o tipo do modelo (architecture). O carregador do motor não aceita este arquivo.",
                   kIncompleteAskAuthor);
}

// Walks the text one character at a time. The lead byte gives the length and the smallest code
// point that length may carry, and the continuation bytes add six bits each. Empty text passes.
bool validUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t low = 0;
        // C0 and C1 could start only overlong forms and a bare 80 to BF has no lead byte, so they
        // reach the final else and are refused, as are F5 and above.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            low = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = 0x10000;
        } else {
            return false;
        }
        if (n - i < length) return false;
        // Keeps the payload bits of the lead byte: mask 1F for two bytes, 0F for three, 07 for
        // four. C3 A9 gives 3, then 3 * 64 + 41 = 233, or U+00E9.
        std::uint32_t code = c & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
        if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// A finite JSON number.
std::optional<double> num(const NamJson* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double v = value->get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Returns null both for an absent key and for a value that is not an object, so callers test one
// pointer for either case. A key whose value is JSON null still gives a pointer. The pointer leads
// into the object passed in.
const NamJson* member(const NamJson& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A whole number in 64-bit range; reals are range-checked before they are converted.
std::optional<std::int64_t> wholeNumber(const NamJson* value) {
    if (value == nullptr) return std::nullopt;
    // Tested first because is_number_integer is also true for unsigned values, and a value above
    // the signed maximum would change on conversion to std::int64_t.
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double v = value->get<double>();
        // 2^63 as a double. The signed maximum itself has no exact double, so the upper bound
        // excludes 2^63 while the lower one admits -2^63. 2.0 passes as 2 and 2.5 gives nothing.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(v) || std::trunc(v) != v || v >= limit || v < -limit) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

struct Version {
    long long major = 0, minor = 0, patch = 0;
};

// "^\s*(\d+)\.(\d+)\.(\d+)": blanks, then three dot-separated decimal numbers; the rest is ignored.
std::optional<Version> parseVersion(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::string_view(" \t\n\v\f\r").find(text[i]) != std::string_view::npos) ++i;
    long long parts[3] = {0, 0, 0};
    for (int p = 0; p < 3; ++p) {
        if (p > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // A part too long for the integer still orders right when clamped.
            parts[p] = std::min(parts[p] * 10 + (text[i] - '0'), 999999999999999LL);
            ++i;
        }
        // A part without digits, as in 0..5, ends the parse here; 0.5 has already failed at the
        // missing dot. 0.5.4-beta gives 0, 5 and 4.
        if (i == start) return std::nullopt;
    }
    return Version{parts[0], parts[1], parts[2]};
}

// Gives nothing for a missing key, a value that is not a string or a text of blanks, so callers
// hold either real text or no value. " Lead " becomes "Lead".
std::optional<std::string> trimmedText(const NamJson& object, const char* key) {
    const NamJson* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto begin = std::find_if_not(text.begin(), text.end(), blank);
    const auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), blank).base();
    if (begin >= end) return std::nullopt;
    return std::string(begin, end);
}

std::string twoDigits(std::int64_t value) {
    std::string out = std::to_string(value);
    return out.size() < 2 ? "0" + out : out;
}

// Each field stands alone: a missing or wrongly typed one stays empty and does not affect the
// others. A null pointer gives an empty result, which lets analyzeNam call it without testing for
// metadata.
NamMetadata parseMetadata(const NamJson* object) {
    NamMetadata out;
    if (object == nullptr || !object->is_object()) return out;
    out.name = trimmedText(*object, "name");
    out.modeledBy = trimmedText(*object, "modeled_by");
    out.gearMake = trimmedText(*object, "gear_make");
    out.gearModel = trimmedText(*object, "gear_model");
    out.gearType = trimmedText(*object, "gear_type");
    out.toneType = trimmedText(*object, "tone_type");
    out.loudness = num(member(*object, "loudness"));
    out.gain = num(member(*object, "gain"));
    out.inputLevelDbu = num(member(*object, "input_level_dbu"));
    out.outputLevelDbu = num(member(*object, "output_level_dbu"));
    const NamJson* date = member(*object, "date");
    if (date != nullptr && date->is_object()) {
        const NamJson* y = member(*date, "year");
        const NamJson* m = member(*date, "month");
        const NamJson* d = member(*date, "day");
        // All three parts must be JSON integers; a 3.0 does not count. An incomplete date object
        // leaves the date empty, since the text form is tried only when the value is not an
        // object.
        const bool integers = y != nullptr && m != nullptr && d != nullptr && y->is_number_integer() &&
                              m->is_number_integer() && d->is_number_integer();
        if (integers) {
            out.date = std::to_string(y->get<std::int64_t>()) + "-" + twoDigits(m->get<std::int64_t>()) + "-" +
                       twoDigits(d->get<std::int64_t>());
        }
    } else {
        out.date = trimmedText(*object, "date");
    }
    return out;
}

struct ModelCheck {
    std::int64_t weightCount = 0;
    std::string summary;
};

// The state of one analysis. Findings and weights add up over all checkModel calls, so the order
// of submodels decides the order of both. The profile is held by reference and has to outlive the
// object.
class Ctx {
public:
    explicit Ctx(const TavrixEngineProfile& profile) : profile_(profile) {}

    std::optional<ModelCheck> checkModel(const NamJson& model);
    void checkSampleRate(const std::string& architecture, std::optional<double> rate);
    std::vector<ToneFinding> dedupedFindings() const;
    void add(ToneFinding f) { findings_.push_back(std::move(f)); }
    const std::vector<double>& weights() const { return weights_; }

private:
    std::optional<ModelCheck> fail(ToneFinding f) {
        findings_.push_back(std::move(f));
        return std::nullopt;
    }
    std::optional<ModelCheck> checkWaveNet(const NamJson& config, bool modern);
    std::optional<ModelCheck> checkLstm(const NamJson& config, std::int64_t actual);

    const TavrixEngineProfile& profile_;
    std::vector<ToneFinding> findings_;
    std::vector<double> weights_;
};

// Checks one model in the order architecture, version, config, weights, then the structure for its
// architecture. The first blocking fault among these ends the check with an empty result; doubts
// are added and the check goes on. A returned value means the structure passed, not that no
// finding blocks: checkSampleRate may still add a blocking one.
std::optional<ModelCheck> Ctx::checkModel(const NamJson& model) {
    const NamJson* architectureValue = member(model, "architecture");
    if (architectureValue == nullptr || !architectureValue->is_string()) return fail(missingArchitecture());
    const std::string architecture = architectureValue->get<std::string>();
    const NamJson* versionValue = member(model, "version");
    if (versionValue == nullptr || !versionValue->is_string()) {
        return fail(finding("nam_missing_version", Severity::blocking,
                            "Falta a versão do formato. O carregador do motor não aceita este arquivo.",
                            kIncompleteAskAuthor));
    }
    const std::string version = versionValue->get<std::string>();
    const std::optional<Version> parsed = parseVersion(version);
    if (!parsed) {
        // An unreadable version leaves modern false, so the stricter older rules apply below.
        add(finding("nam_version_unknown", Severity::unverifiable, "Versão \"" + version + "\" não reconhecida.",
                    kEngineTestGuidance));
    } else if (parsed->major >= 1) {
        add(finding("nam_version_future", Severity::unverifiable,
                    "Versão " + version + " é mais nova que as conhecidas pelo motor (até 0.7).", kEngineTestGuidance));
    }
    // True above 0.5.4: 0.5.4 is not modern, while 0.5.5, 0.6.0 and 1.0.0 are. It drops the
    // per-layer key list for WaveNet and turns an unknown architecture from blocking into
    // unverifiable.
    const bool modern = parsed && (parsed->major > 0 || parsed->minor > 5 || (parsed->minor == 5 && parsed->patch > 4));

    const NamJson* config = member(model, "config");
    if (config == nullptr || !config->is_object()) {
        return fail(finding("nam_missing_config", Severity::blocking,
                            "Falta a configuração do modelo (config). O carregador do motor não aceita este arquivo.",
                            kIncompleteDownload));
    }
    const NamJson* weights = member(model, "weights");
    if (weights == nullptr || !weights->is_array() || weights->empty()) {
        return fail(finding("nam_missing_weights", Severity::blocking,
                            "O modelo não tem os pesos (o \"conteúdo\" treinado).", kIncompleteDownload));
    }
    // A full pass before anything is stored: a string, null or other non-number fails the model,
    // and weights_ receives no part of it.
    for (const NamJson& w : *weights) {
        if (!num(&w)) {
            return fail(finding("nam_bad_weights", Severity::blocking, "Os pesos do modelo têm valores inválidos.",
                                kCorrupt));
        }
    }
    const auto actual = static_cast<std::int64_t>(weights->size());

    std::optional<ModelCheck> check;
    if (architecture == "WaveNet") {
        check = checkWaveNet(*config, modern);
    } else if (architecture == "LSTM") {
        check = checkLstm(*config, actual);
    } else if (!modern) {
        return fail(finding("nam_arch_unsupported", Severity::blocking,
                            "O motor atual não carrega modelos do tipo \"" + architecture +
                                "\" nesta versão de arquivo (" + version + ").",
                            "Procure uma versão WaveNet ou LSTM do mesmo timbre."));
    } else {
        add(finding("nam_arch_engine_test", Severity::unverifiable,
                    "Tipo de modelo \"" + architecture +
                        "\": o carregador moderno do motor talvez aceite, mas isso só se confirma carregando.",
                    "Aguarde o teste no motor (etapa E3) antes de usar."));
        check = ModelCheck{0, architecture};
    }
    if (!check) return std::nullopt;

    // Uses the model's own sample_rate; inside a container the root's rate is not consulted.
    checkSampleRate(architecture, num(member(model, "sample_rate")));
    weights_.reserve(weights_.size() + weights->size());
    for (const NamJson& w : *weights) weights_.push_back(w.get<double>());
    check->weightCount = actual;
    return check;
}

// Older formats must name nine keys in each layer; modern ones need only a non-empty list of
// objects. Only the presence of a key is tested, and the first incomplete layer ends the check
// with all its missing keys in one message.
std::optional<ModelCheck> Ctx::checkWaveNet(const NamJson& config, bool modern) {
    const NamJson* layers = member(config, "layers");
    const bool usable = layers != nullptr && layers->is_array() && !layers->empty() &&
                        std::all_of(layers->begin(), layers->end(), [](const NamJson& l) { return l.is_object(); });
    if (!usable) {
        return fail(finding("nam_wavenet_layers", Severity::blocking, "Modelo WaveNet sem a lista de camadas.",
                            kIncompleteDownload));
    }
    if (!modern) {
        static constexpr std::array<const char*, 9> kRequired{"input_size", "condition_size", "head_size",
                                                              "channels",   "kernel_size",    "dilations",
                                                              "activation", "gated",          "head_bias"};
        for (const NamJson& layer : *layers) {
            std::string missing;
            for (const char* key : kRequired) {
                if (!layer.contains(key)) missing += (missing.empty() ? "" : ", ") + std::string(key);
            }
            if (!missing.empty()) {
                return fail(finding("nam_wavenet_incomplete", Severity::blocking,
                                    "Modelo WaveNet com camada incompleta (falta: " + missing +
                                        "). O carregador do motor não aceita.",
                                    "O arquivo está corrompido ou foi editado. Baixe de novo."));
            }
        }
    }
    std::string summary = "WaveNet " + std::to_string(layers->size()) + " bloco(s)";
    std::string channels;
    // Layers without an integer channel count are left out. Two layers with 16 and 8 give "WaveNet
    // 2 bloco(s), canais 16/8".
    for (const NamJson& layer : *layers) {
        const NamJson* c = member(layer, "channels");
        if (c != nullptr && c->is_number_integer()) {
            channels += (channels.empty() ? "" : "/") + std::to_string(c->get<std::int64_t>());
        }
    }
    if (!channels.empty()) summary += ", canais " + channels;
    return ModelCheck{0, summary};
}

// Computes from the configuration how many weights the model must have and compares that with the
// number present, so a shortened weight list is caught without loading the model.
std::optional<ModelCheck> Ctx::checkLstm(const NamJson& config, std::int64_t actual) {
    const ToneFinding invalid =
        finding("nam_lstm_config", Severity::blocking, "Modelo LSTM com configuração inválida.", kCorrupt);
    const std::optional<std::int64_t> layers = wholeNumber(member(config, "num_layers"));
    const std::optional<std::int64_t> hidden = wholeNumber(member(config, "hidden_size"));
    const NamJson* inputValue = member(config, "input_size");
    const std::optional<std::int64_t> input =
        inputValue == nullptr || inputValue->is_null() ? std::optional<std::int64_t>(1) : wholeNumber(inputValue);
    if (!layers || !hidden || !input || *layers < 1 || *hidden < 1 || *input < 1) return fail(invalid);

    // Exact in 128 bits while every factor stays below 2^40; a count beyond 64 bits is no
    // configuration any file could carry.
    constexpr std::int64_t kFactorLimit = std::int64_t{1} << 40;
    if (*layers > kFactorLimit || *hidden > kFactorLimit || *input > kFactorLimit) return fail(invalid);
    using Wide = __int128;
    // Widening before the products matters, as they can exceed 64 bits. At the factor limit the
    // largest is about 2^83 * 2^40 = 2^123, which fits in 128.
    const Wide h = *hidden;
    const Wide perOther = 4 * h * (h + h) + 6 * h;
    const Wide first = 4 * h * (Wide{*input} + h) + 6 * h;
    // The first layer depends on the input size, each further one on h alone, and h + 1 is added
    // once. With input 1 and hidden 8, first is 336 and perOther 560: one layer expects 345
    // weights, two layers 905.
    const Wide expected = first + perOther * (Wide{*layers} - 1) + h + 1;
    if (expected > Wide{std::numeric_limits<std::int64_t>::max()}) return fail(invalid);
    if (expected != Wide{actual}) {
        return fail(finding("nam_weight_count", Severity::blocking,
                            "A quantidade de pesos não confere com a estrutura (esperado " +
                                std::to_string(static_cast<std::int64_t>(expected)) + ", tem " +
                                std::to_string(actual) + ").",
                            kCorrupt));
    }
    return ModelCheck{0, "LSTM " + std::to_string(*layers) + " camada(s) x " + std::to_string(*hidden)};
}

// num turns a rate that is not a number into a missing one, so text in that field is reported as
// no rate. Unlike the structure checks this returns nothing, so its findings do not stop
// checkModel.
void Ctx::checkSampleRate(const std::string& architecture, std::optional<double> rate) {
    const int r = profile_.sampleRate;
    if (!rate) {
        add(finding("nam_rate_missing", Severity::limitation,
                    "O arquivo não informa a taxa de amostragem. O motor assume 48 kHz; se o modelo foi treinado em "
                    "outra taxa, o timbre muda."));
        return;
    }
    if (*rate == r) return;
    // The range test comes first: it keeps the rate within int for the cast and the divisor at
    // least 1. With an engine rate of 48000, 24000 divides it; 44100 leaves 3900 and 96000 is
    // above it, so both are a mismatch for WaveNet. An LSTM is a mismatch even at 24000.
    const bool divides = *rate >= 1 && *rate <= r - 1 && std::trunc(*rate) == *rate &&
                         r % static_cast<int>(*rate) == 0;
    const std::string engineKhz = std::to_string(r / 1000);
    if (architecture == "WaveNet" && divides) {
        add(finding("nam_rate_oversampled", Severity::info,
                    "Modelo de " + khzNumber(*rate) + " kHz: o motor adapta exatamente para " + engineKhz + " kHz."));
    } else if (architecture == "WaveNet" || architecture == "LSTM") {
        add(finding("nam_rate_mismatch", Severity::blocking,
                    "Modelo treinado em " + khzNumber(*rate) + " kHz. O motor roda a " + engineKhz +
                        " kHz e esta versão não converte a taxa do modelo: o timbre ficaria diferente do capturado.",
                    "Procure a versão 48 kHz do mesmo timbre (é a mais comum)."));
    } else {
        add(finding("nam_rate_unverified", Severity::unverifiable,
                    "Modelo de " + khzNumber(*rate) +
                        " kHz num tipo que só o teste no motor (etapa E3) consegue conferir."));
    }
}

// Keeps the first finding of each code, in order of arrival. Submodels of a container can raise
// the same one; if two have different mismatched rates, only the first rate is shown.
std::vector<ToneFinding> Ctx::dedupedFindings() const {
    std::vector<ToneFinding> out;
    for (const ToneFinding& f : findings_) {
        const bool seen = std::any_of(out.begin(), out.end(), [&](const ToneFinding& o) { return o.code == f.code; });
        if (!seen) out.push_back(f);
    }
    return out;
}

// Three answers: true, false, or empty for unknown. "cab" may stand anywhere, so "amp_cab" gives
// true, but the false cases must match whole, so "amp_head" stays unknown.
std::optional<bool> includesCabinetFrom(const std::optional<std::string>& gearType) {
    if (!gearType) return std::nullopt;
    std::string lower = *gearType;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("cab") != std::string::npos) return true;
    for (const char* noCab : {"amp", "pedal", "pedal_amp", "amp_pedal", "preamp"}) {
        if (lower == noCab) return false;
    }
    return std::nullopt;
}

// Ends an analysis without information or fingerprint. The last finding is added after any
// deduplication, so it is kept even if its code is already present.
NamAnalysisResult stopWith(std::vector<ToneFinding> findings, ToneFinding last) {
    findings.push_back(std::move(last));
    return NamAnalysisResult{std::nullopt, std::move(findings), std::nullopt};
}

// Identifies a model by its weights alone: two files that differ only in metadata, or in writing 1
// as 1.0, get the same text.
std::string fingerprintOf(const std::vector<double>& weights) {
    ToneSha256 hash;
    std::vector<unsigned char> buffer;
    buffer.reserve(8 * 4096);
    auto flush = [&] {
        hash.add(buffer.data(), buffer.size());
        buffer.clear();
    };
    for (const double w : weights) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &w, sizeof bits);
        // The shift writes the lowest byte first on any host, so the hash does not depend on the
        // machine's byte order. 1.0 becomes six zero bytes, then F0 and 3F.
        for (int i = 0; i < 8; ++i) buffer.push_back(static_cast<unsigned char>(bits >> (8 * i)));
        if (buffer.size() >= 8 * 4096) flush();
    }
    flush();
    return "nam:" + hash.hex();
}

}  // namespace

NamAnalysisResult analyzeNam(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (!validUtf8(bytes)) {
        return stopWith({}, finding("nam_not_text", Severity::blocking,
                                    "O arquivo não é texto. Um .nam é um arquivo de texto (JSON).",
                                    "Confira se o arquivo não foi renomeado ou corrompido no download."));
    }
    NamJson root = NamJson::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (root.is_discarded()) {
        return stopWith({}, finding("nam_invalid_json", Severity::blocking,
                                    "O conteúdo do .nam está quebrado (JSON inválido ou incompleto).",
                                    "Provavelmente o download não terminou. Baixe o arquivo de novo."));
    }
    if (!root.is_object()) {
        return stopWith({}, finding("nam_not_object", Severity::blocking, "O .nam não tem a estrutura de um modelo.",
                                    "Escolha outro arquivo."));
    }
    const NamJson* architecture = member(root, "architecture");
    if (architecture == nullptr || !architecture->is_string()) return stopWith({}, missingArchitecture());

    Ctx ctx(kTavrixEngineProfile);
    NamTechnicalInfo info;
    info.architecture = architecture->get<std::string>();
    info.sampleRate = num(member(root, "sample_rate"));
    if (const NamJson* v = member(root, "version"); v != nullptr && v->is_string()) info.version = v->get<std::string>();
    const NamJson* metadata = member(root, "metadata");
    // Metadata of another type counts as missing, which lets a submodel supply it.
    if (metadata != nullptr && !metadata->is_object()) metadata = nullptr;

    if (*info.architecture == "SlimmableContainer") {
        const NamJson* config = member(root, "config");
        const NamJson* submodels = config != nullptr && config->is_object() ? member(*config, "submodels") : nullptr;
        if (submodels == nullptr || !submodels->is_array() || submodels->empty()) {
            return stopWith(ctx.dedupedFindings(),
                            finding("nam_slimmable_invalid", Severity::blocking,
                                    "Pacote de níveis de qualidade sem nenhum modelo dentro.", kIncompleteDownload));
        }
        std::vector<std::string> summaries;
        for (const NamJson& element : *submodels) {
            const NamJson* model = member(element, "model");
            // max_value has to be a finite number for the level to count as intact; its value is
            // not used here.
            if (model == nullptr || !model->is_object() || !num(member(element, "max_value"))) {
                return stopWith(ctx.dedupedFindings(),
                                finding("nam_slimmable_invalid", Severity::blocking,
                                        "Um dos níveis de qualidade do pacote está corrompido.", kIncompleteDownload));
            }
            const std::optional<ModelCheck> check = ctx.checkModel(*model);
            if (!check) return NamAnalysisResult{std::nullopt, ctx.dedupedFindings(), std::nullopt};
            // Equal summaries are listed once, while the count in the text covers all submodels:
            // three levels with two distinct summaries read as 3 followed by two entries.
            if (std::find(summaries.begin(), summaries.end(), check->summary) == summaries.end())
                summaries.push_back(check->summary);
            info.weightCount += check->weightCount;
            if (!info.sampleRate) info.sampleRate = num(member(*model, "sample_rate"));
            // The first metadata object found is used whole; fields are not merged across
            // submodels.
            if (metadata == nullptr) {
                const NamJson* own = member(*model, "metadata");
                if (own != nullptr && own->is_object()) metadata = own;
            }
        }
        std::string joined;
        for (const std::string& s : summaries) joined += (joined.empty() ? "" : ", ") + s;
        info.configSummary =
            "Pacote com " + std::to_string(submodels->size()) + " níveis de qualidade (" + joined + ")";
        info.submodelCount = static_cast<std::int64_t>(submodels->size());
    } else {
        const std::optional<ModelCheck> check = ctx.checkModel(root);
        if (!check) return NamAnalysisResult{std::nullopt, ctx.dedupedFindings(), std::nullopt};
        info.configSummary = check->summary;
        info.weightCount = check->weightCount;
    }

    info.metadata = parseMetadata(metadata);
    info.includesCabinet = includesCabinetFrom(info.metadata.gearType);
    if (!info.metadata.loudness) {
        ctx.add(finding("nam_no_loudness", Severity::limitation,
                        "O arquivo não informa o volume do modelo (loudness). O ajuste automático de nível não é "
                        "aplicado e o volume pode ficar diferente dos outros amps.",
                        "Depois de ouvir, ajuste o nível do preset."));
    }
    // This tests whether an answer exists, not what it is; the value false is handled in the last
    // branch.
    if (!info.includesCabinet) {
        ctx.add(finding("nam_cab_unknown", Severity::info,
                        "O arquivo não diz se a captura inclui gabinete. Ouça com e sem IR."));
    } else if (*info.includesCabinet) {
        ctx.add(finding("nam_includes_cab", Severity::info,
                        "A captura já inclui gabinete. Use com o IR da TAVRIX desligado para não somar dois gabinetes."));
    } else {
        ctx.add(finding("nam_needs_ir", Severity::info, "Captura só do amp/pedal: precisa de um IR de gabinete depois."));
    }
    if (info.metadata.inputLevelDbu) {
        ctx.add(finding("nam_input_level", Severity::info,
                        "Capturado com entrada calibrada em " + decimalComma(*info.metadata.inputLevelDbu, 1) + " dBu."));
    }
    // The findings may include a blocking sample rate although information and fingerprint are
    // present, so a caller has to look at the severities, not just at whether information came
    // back.
    return NamAnalysisResult{std::move(info), ctx.dedupedFindings(), fingerprintOf(ctx.weights())};
}

}  // namespace tavrix
