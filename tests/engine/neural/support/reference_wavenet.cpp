/*
 * Evaluates WaveNets with gated or blended layers, bottlenecks, grouped convolutions, conditional
 * scale and shift stages, a convolution stack after the head and an optional network that produces
 * the condition. Impl::read walks the config and pulls weights from a Source in file order, and
 * the same walk with an empty Source only counts them. Impl::stepFrame then runs one frame:
 * condition, arrays with their layers and head accumulator, scale, final stack. Each Conv owns its
 * ring and frame counter, so it must be applied exactly once per frame.
 */
#include "engine/neural/support/reference_wavenet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "engine/neural/support/reference_models.h"

namespace tavrix::test {
namespace {

using Json = nlohmann::json;
using Vec = std::vector<float>;
using Mat = std::vector<Vec>;  // [out][in]

// The vector is borrowed, so it has to outlive the read. With no vector, next returns zeros and
// only advances the count, which lets the same reading code measure a config. With one, at()
// throws when the list is too short.
struct Source {
    const std::vector<float>* weights = nullptr;  // null: counting only
    size_t read = 0;
    float next() {
        if (!weights) {
            ++read;
            return 0.0f;
        }
        return weights->at(read++);
    }
};

struct Act {
    std::string type = "Tanh";
    float slope = 0.01f;
    Vec slopes{0.01f};
    float minV = -1.0f, maxV = 1.0f, minS = 0.01f, maxS = 0.01f;
    // The type's name is looked up once: minutes of audio call this per value.
    enum class Kind { Unread, Tanh, ReLU, LeakyReLU, PReLU, Sigmoid, SiLU, Hardtanh, Softsign, Hardswish, LeakyHardtanh };
    // Filled in by the first apply, hence mutable in a const method. Changing type after that has
    // no effect, and an unknown name throws at that first use, not while the file is read.
    mutable Kind kind = Kind::Unread;

    Kind resolve() const {
        // Both names select the rational approximation, so "Tanh" here is not std::tanh.
        if (type == "Tanh" || type == "Fasttanh") return Kind::Tanh;
        if (type == "ReLU") return Kind::ReLU;
        if (type == "LeakyReLU") return Kind::LeakyReLU;
        if (type == "PReLU") return Kind::PReLU;
        if (type == "Sigmoid") return Kind::Sigmoid;
        if (type == "SiLU") return Kind::SiLU;
        if (type == "Hardtanh") return Kind::Hardtanh;
        if (type == "Softsign") return Kind::Softsign;
        if (type == "Hardswish") return Kind::Hardswish;
        if (type == "LeakyHardtanh" || type == "LeakyHardTanh") return Kind::LeakyHardtanh;
        throw std::runtime_error("reference: activation " + type);
    }

    // row is the channel of v and matters only for PReLU with several slopes, which then needs one
    // for each row.
    float apply(float v, size_t row) const {
        if (kind == Kind::Unread) kind = resolve();
        switch (kind) {
        case Kind::Tanh: return referenceFastTanh(v);
        case Kind::ReLU: return v > 0.0f ? v : 0.0f;
        case Kind::LeakyReLU: return v > 0.0f ? v : slope * v;
        case Kind::PReLU: return v > 0.0f ? v : slopes[slopes.size() == 1 ? 0 : row] * v;
        case Kind::Sigmoid: return 1.0f / (1.0f + std::exp(-v));
        case Kind::SiLU: return v / (1.0f + std::exp(-v));
        case Kind::Hardtanh: return std::min(1.0f, std::max(-1.0f, v));
        case Kind::Softsign: return v / (1.0f + std::fabs(v));
        // The clamped factor makes this 0 below -3 and plain v above 3. In between, v = 1 gives 1
        // * 4 / 6, about 0.667.
        case Kind::Hardswish: return v * std::min(6.0f, std::max(0.0f, v + 3.0f)) / 6.0f;
        case Kind::LeakyHardtanh:
            // Beyond each limit the line goes on with a small slope from the limit itself, so
            // there is no jump. With the defaults, v = 3 gives (3 - 1) * 0.01 + 1 = 1.02.
            if (v < minV) return (v - minV) * minS + minV;
            if (v > maxV) return (v - maxV) * maxS + maxV;
            return v;
        case Kind::Unread: break;
        }
        return v;
    }
    void applyInPlace(Vec& v) const {
        for (size_t r = 0; r < v.size(); ++r) v[r] = apply(v[r], r);
    }
};

Act readAct(const Json& j) {
    Act a;
    // The string form carries no parameters, so the defaults of Act apply. The object form
    // overrides only those parameters that belong to its type and are present.
    if (j.is_string()) {
        a.type = j.get<std::string>();
        return a;
    }
    a.type = j.at("type").get<std::string>();
    if (a.type == "LeakyReLU") a.slope = j.value("negative_slope", 0.01f);
    if (a.type == "PReLU") {
        if (j.contains("negative_slope")) {
            a.slopes = {j["negative_slope"].get<float>()};
        } else if (j.contains("negative_slopes")) {
            a.slopes = j["negative_slopes"].get<Vec>();
        }
    }
    if (a.type == "LeakyHardtanh" || a.type == "LeakyHardTanh") {
        a.minV = j.value("min_val", -1.0f);
        a.maxV = j.value("max_val", 1.0f);
        a.minS = j.value("min_slope", 0.01f);
        a.maxS = j.value("max_slope", 0.01f);
    }
    return a;
}

// y[t] = bias + sum_k W_k x[t - (K - 1 - k) d]; a dense matrix per tap with zeros outside the groups.
struct Conv {
    int in = 0, out = 0, kernel = 1, dilation = 1;
    std::vector<Mat> taps;
    Vec bias;
    std::vector<Vec> ring;
    size_t frame = 0;

    void read(Source& src, int in_, int out_, int kernel_, int dilation_, int groups, bool withBias) {
        in = in_;
        out = out_;
        kernel = kernel_;
        dilation = dilation_;
        taps.assign(static_cast<size_t>(kernel), Mat(static_cast<size_t>(out), Vec(static_cast<size_t>(in), 0.0f)));
        const int og = out / groups, ig = in / groups;
        // The file holds only the weights inside the groups, in the order group, output, input,
        // tap. With in = 4, out = 6 and groups = 2, each tap has 12 weights: the first group fills
        // rows 0-2 and columns 0-1, the second rows 3-5 and columns 2-3. The other entries stay
        // zero, so apply needs no knowledge of groups.
        for (int s = 0; s < groups; ++s) {
            for (int i = 0; i < og; ++i) {
                for (int j = 0; j < ig; ++j) {
                    for (int k = 0; k < kernel; ++k) taps[k][s * og + i][s * ig + j] = src.next();
                }
            }
        }
        // Without a bias the vector is still sized and zero and no weight is consumed, so apply
        // can always start from it.
        bias.assign(static_cast<size_t>(out), 0.0f);
        if (withBias) {
            for (int i = 0; i < out; ++i) bias[i] = src.next();
        }
        // Just long enough for the oldest tap plus the current frame: kernel 3 with dilation 4
        // needs 9 slots.
        ring.assign(static_cast<size_t>((kernel - 1) * dilation + 1), Vec(static_cast<size_t>(in), 0.0f));
    }

    // y must not be x. Buffers keep their capacity, so a long run allocates nothing per frame.
    void apply(const Vec& x, Vec& y) {
        const size_t L = ring.size();
        // Stored before the taps are summed, because the last tap has lag 0 and reads this very
        // frame.
        ring[frame % L] = x;
        y.assign(bias.begin(), bias.end());
        for (int k = 0; k < kernel; ++k) {
            const size_t lag = static_cast<size_t>((kernel - 1 - k) * dilation);
            // Comparing before subtracting matters because both values are unsigned, and frame -
            // lag would wrap around early in a run.
            if (lag > frame) continue;  // before the first frame: silence
            const Vec& past = ring[(frame - lag) % L];
            for (int i = 0; i < out; ++i) {
                for (int j = 0; j < in; ++j) y[i] += taps[k][i][j] * past[j];
            }
        }
        // Counts calls, not time. A skipped or repeated call in one frame would shift every later
        // lookback of this convolution.
        ++frame;
    }
};

struct Film {
    bool shift = true;
    int width = 0;
    Conv conv;
    Vec m;
    // out must not be v.
    void apply(const Vec& v, const Vec& c, Vec& out) {
        conv.apply(c, m);
        out.assign(v.size(), 0.0f);
        // The convolution turns the condition into width scales followed, when shift is on, by
        // width offsets. With width 3, m[0] to m[2] multiply and m[3] to m[5] are added.
        for (int i = 0; i < width; ++i) out[i] = m[i] * v[i] + (shift ? m[width + i] : 0.0f);
    }
};

// These values index kFilmKeys, Layer::films and the widths table in Impl::read, so all of them
// must keep one order. It is also the order in which the weights of these stages are read.
enum FilmPoint { kConvPre, kConvPost, kMixinPre, kMixinPost, kActPre, kActPost, kLayerPost, kHeadPost };
constexpr const char* kFilmKeys[8] = {"conv_pre_film",       "conv_post_film",       "input_mixin_pre_film",
                                      "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                      "layer1x1_post_film",  "head1x1_post_film"};

struct Layer {
    int channels = 0, bottleneck = 0, mode = 0;  // 0 none, 1 gated, 2 blended
    Act act, secondary;
    Conv conv, mixin, layer1x1, head1x1;
    bool hasLayer1x1 = true, hasHead1x1 = false;
    std::array<std::optional<Film>, 8> films;

    // Every stage writes to a buffer of its own because Conv::apply and Film::apply must not read
    // and write the same vector. Keeping them as members lets their capacity be reused from frame
    // to frame.
    Vec convIn, convRaw, convOut, mixIn, mixRaw, mixOut, z, zFilm, a, aFilm, headRaw, r, rFilm;

    // out = v through the FiLM at point, if the layer has one there; out must not be v.
    void film(int point, const Vec& v, const Vec& c, Vec& out) {
        if (films[point]) {
            films[point]->apply(v, c, out);
        } else {
            out = v;
        }
    }

    // out: the residual output; head: the head contribution.
    void step(const Vec& x, const Vec& c, Vec& head, Vec& out) {
        const int b = bottleneck;
        film(kConvPre, x, c, convIn);
        conv.apply(convIn, convRaw);
        film(kConvPost, convRaw, c, convOut);
        // The condition passes through its own stage here: c is both the signal being scaled and
        // the input that yields the scales.
        film(kMixinPre, c, c, mixIn);
        mixin.apply(mixIn, mixRaw);
        film(kMixinPost, mixRaw, c, mixOut);
        z.resize(convOut.size());
        for (size_t i = 0; i < z.size(); ++i) z[i] = convOut[i] + mixOut[i];
        film(kActPre, z, c, zFilm);
        a.assign(static_cast<size_t>(b), 0.0f);
        if (mode == 0) {
            a = zFilm;
            act.applyInPlace(a);
        } else {
            // With gating, z has 2 * b rows: the first half feeds the primary activation and the
            // second half the secondary one. Mode 1 multiplies the two. Mode 2 also adds back the
            // unactivated p by the remaining share: primary 0.8, p 2 and second 0.25 give 0.2 when
            // gated and 0.2 + 2 * 0.75 = 1.7 when blended.
            for (int i = 0; i < b; ++i) {
                const float p = zFilm[i];
                const float primary = act.apply(p, static_cast<size_t>(i));
                const float second = secondary.apply(zFilm[b + i], static_cast<size_t>(i));
                a[i] = mode == 1 ? primary * second : primary * second + p * (1.0f - second);
            }
        }
        film(kActPost, a, c, aFilm);
        if (hasHead1x1) {
            head1x1.apply(aFilm, headRaw);
            film(kHeadPost, headRaw, c, head);
        } else {
            // Without a head1x1 the activation output goes to the head as it is, so the
            // accumulator is then bottleneck wide.
            head = aFilm;
        }
        // The residual starts from x, the input before any scaling stage. If layer1x1 is off, the
        // layer passes x on unchanged and contributes only through the head.
        out = x;
        if (hasLayer1x1) {
            layer1x1.apply(aFilm, r);
            film(kLayerPost, r, c, rFilm);
            for (size_t i = 0; i < out.size(); ++i) out[i] += rFilm[i];
        }
    }
};

struct Array {
    int headWidth = 0;
    Conv rechannel, headConv;
    std::vector<Layer> layers;
};

}  // namespace

struct ReferenceGeneralWaveNet::Impl {
    int inChannels = 1;
    std::vector<Array> arrays;
    std::vector<Act> headActs;
    std::vector<Conv> headConvs;
    float scale = 1.0f;
    // At most one of these two is set. With neither, the model input itself serves as the
    // condition.
    std::unique_ptr<ReferenceGeneralWaveNet> conditionWaveNet;
    std::unique_ptr<ReferenceLstm> conditionLstm;
    Vec c, input, cur, next, acc, h, headOut, y, act;  // reused by stepFrame

    void read(const Json& config, Source& src);
    const Vec& stepFrame(const Vec& x);
};

void ReferenceGeneralWaveNet::Impl::read(const Json& config, Source& src) {
    inChannels = config.value("in_channels", 1);
    for (const Json& la : config.at("layers")) {
        Array arr;
        const int inputSize = la.at("input_size").get<int>();
        const int cond = la.at("condition_size").get<int>();
        const int C = la.at("channels").get<int>();
        const int b = la.value("bottleneck", C);
        int headSize = 0, headKernel = 1, headDilation = 1;
        bool headBias = false;
        if (la.contains("head") && la["head"].is_object()) {
            headSize = la["head"].at("out_channels").get<int>();
            headKernel = la["head"].at("kernel_size").get<int>();
            headDilation = la["head"].value("head_dilation", 1);
            headBias = la["head"].at("bias").get<bool>();
        } else {
            headSize = la.at("head_size").get<int>();
            headBias = la.at("head_bias").get<bool>();
        }
        const auto dilations = la.at("dilations").get<std::vector<int>>();
        const size_t D = dilations.size();
        // Expands a setting to one value for each layer: a missing key gives the fallback, a
        // single value is repeated, and an array is indexed by layer, so it must have D entries.
        // The type of the fallback decides the element type.
        auto perLayer = [&](const char* key, auto fallback, auto convert) {
            std::vector<decltype(fallback)> out(D, fallback);
            if (!la.contains(key)) return out;
            const Json& v = la[key];
            for (size_t l = 0; l < D; ++l) out[l] = convert(v.is_array() ? v[l] : v);
            return out;
        };
        const auto kernels = la.contains("kernel_sizes") ? la["kernel_sizes"].get<std::vector<int>>()
                                                         : std::vector<int>(D, la.at("kernel_size").get<int>());
        const auto acts = perLayer("activation", Act{}, readAct);
        std::vector<int> modes(D, 0);
        // gating_mode takes precedence over the older boolean gated, and any string other than the
        // two named ones means no gating.
        if (la.contains("gating_mode")) {
            modes = perLayer("gating_mode", 0, [](const Json& g) {
                const std::string s = g.get<std::string>();
                return s == "gated" ? 1 : s == "blended" ? 2 : 0;
            });
        } else if (la.value("gated", false)) {
            modes.assign(D, 1);
        }
        Act sigmoid;
        sigmoid.type = "Sigmoid";
        std::vector<Act> secondaries(D, sigmoid);
        // The secondary activation is read only together with gating_mode. The older gated form
        // always uses Sigmoid for its second half.
        if (la.contains("gating_mode") && la.contains("secondary_activation")) {
            secondaries = perLayer("secondary_activation", sigmoid, readAct);
        }
        const int gi = la.value("groups_input", 1), gm = la.value("groups_input_mixin", 1);
        const bool l1 = la.contains("layer1x1") ? la["layer1x1"].at("active").get<bool>() : true;
        const int l1g = la.contains("layer1x1") ? la["layer1x1"].at("groups").get<int>() : 1;
        const bool h1 = la.contains("head1x1") && la["head1x1"].at("active").get<bool>();
        const int h1out = h1 ? la["head1x1"].at("out_channels").get<int>() : C;
        const int h1g = h1 ? la["head1x1"].at("groups").get<int>() : 1;
        std::array<std::optional<std::pair<bool, int>>, 8> filmSettings;  // shift, groups
        for (int f = 0; f < 8; ++f) {
            // A stage is off when its key is missing, is the literal false, or is an object with
            // active set to false. A disabled stage takes no weights, so a mistake here would
            // shift everything read after it.
            if (!la.contains(kFilmKeys[f]) || la[kFilmKeys[f]] == Json(false)) continue;
            const Json& s = la[kFilmKeys[f]];
            if (!s.value("active", true)) continue;
            filmSettings[f] = std::make_pair(s.value("shift", true), s.value("groups", 1));
        }
        arr.headWidth = h1 ? h1out : b;
        arr.rechannel.read(src, inputSize, C, 1, 1, 1, false);
        for (size_t l = 0; l < D; ++l) {
            Layer layer;
            layer.channels = C;
            layer.bottleneck = b;
            layer.mode = modes[l];
            layer.act = acts[l];
            layer.secondary = secondaries[l];
            layer.hasLayer1x1 = l1;
            layer.hasHead1x1 = h1;
            // Gated and blended layers need two values for each bottleneck channel, so the
            // convolution and the mixin produce twice the rows.
            const int dw = layer.mode == 0 ? b : 2 * b;
            // From here the order of the read calls is the weight layout of a layer: convolution,
            // mixin, layer1x1, head1x1, then the enabled scale and shift stages.
            layer.conv.read(src, C, dw, kernels[l], dilations[l], gi, true);
            layer.mixin.read(src, cond, dw, 1, 1, gm, false);
            if (l1) layer.layer1x1.read(src, b, C, 1, 1, l1g, true);
            if (h1) layer.head1x1.read(src, b, h1out, 1, 1, h1g, true);
            // The signal width at each FilmPoint, in enum order. With C = 8, b = 3, gating and a
            // condition of 1 channel, the first seven are 8, 6, 1, 6, 6, 3 and 8.
            const int widths[8] = {C, dw, cond, dw, dw, b, C, h1out};
            for (int f = 0; f < 8; ++f) {
                if (!filmSettings[f]) continue;
                Film film;
                film.shift = filmSettings[f]->first;
                film.width = widths[f];
                film.conv.read(src, cond, (film.shift ? 2 : 1) * widths[f], 1, 1, filmSettings[f]->second, true);
                layer.films[f] = std::move(film);
            }
            arr.layers.push_back(std::move(layer));
        }
        arr.headConv.read(src, arr.headWidth, headSize, headKernel, headDilation, 1, headBias);
        arrays.push_back(std::move(arr));
    }
    if (config.contains("head") && config["head"].is_object()) {
        const Json& h = config["head"];
        const auto kernels = h.at("kernel_sizes").get<std::vector<int>>();
        int width = arrays.back().headConv.out;
        for (size_t k = 0; k < kernels.size(); ++k) {
            // The last convolution has out_channels outputs and those before it have channels.
            // width links each one to the output of its predecessor, starting from the head of the
            // last array.
            const int out = k + 1 == kernels.size() ? h.at("out_channels").get<int>() : h.at("channels").get<int>();
            headActs.push_back(readAct(h.at("activation")));
            Conv conv;
            conv.read(src, width, out, kernels[k], 1, 1, true);
            headConvs.push_back(std::move(conv));
            width = out;
        }
    }
    // The scale is the final weight in the list, although stepFrame applies it before the
    // convolutions read just above.
    scale = src.next();
}

ReferenceGeneralWaveNet::ReferenceGeneralWaveNet(const Json& file) : impl_(std::make_unique<Impl>()) {
    const std::vector<float> weights = file.at("weights").get<std::vector<float>>();
    Source src;
    src.weights = &weights;
    const Json& config = file.at("config");
    impl_->read(config, src);
    // Counts this network's weights only. A condition network brings its own weight list inside
    // condition_dsp and is built from that.
    weightsRead_ = src.read;
    if (config.contains("condition_dsp") && !config["condition_dsp"].is_null()) {
        const Json& cond = config["condition_dsp"];
        // Any architecture other than "LSTM" is read as a WaveNet by this same constructor, so
        // condition networks can be nested.
        if (cond.at("architecture") == "LSTM") {
            impl_->conditionLstm = std::make_unique<ReferenceLstm>(ReferenceLstm::fromNam(cond));
        } else {
            impl_->conditionWaveNet = std::make_unique<ReferenceGeneralWaveNet>(cond);
        }
    }
    outChannels_ = impl_->headConvs.empty() ? impl_->arrays.back().headConv.out : impl_->headConvs.back().out;
}

// Defaulted after the definition of Impl, because destroying a unique_ptr to it requires the
// complete type.
ReferenceGeneralWaveNet::~ReferenceGeneralWaveNet() = default;
ReferenceGeneralWaveNet::ReferenceGeneralWaveNet(ReferenceGeneralWaveNet&&) noexcept = default;

size_t ReferenceGeneralWaveNet::weightCount(const Json& config) {
    Impl impl;
    Source src;
    // Runs the same walk as the constructor without weights, so the count follows every rule for
    // optional parts. Impl::read does not look at condition_dsp, so those weights are not
    // included.
    impl.read(config, src);
    return src.read;
}

const Vec& ReferenceGeneralWaveNet::Impl::stepFrame(const Vec& x) {
    // The condition is settled before any array runs, since all layers of the frame share it. An
    // LSTM yields one channel from the first input channel, while a WaveNet may yield several.
    c = x;
    if (conditionLstm) c.assign(1, conditionLstm->step(x.at(0)));
    if (conditionWaveNet) c = conditionWaveNet->step(x);
    input = x;
    headOut.clear();
    for (size_t i = 0; i < arrays.size(); ++i) {
        Array& a = arrays[i];
        a.rechannel.apply(input, cur);
        if (i == 0) {
            acc.assign(static_cast<size_t>(a.headWidth), 0.0f);
        } else {
            // Later arrays accumulate onto the previous head output, so its channel count must
            // equal this array's headWidth. Copying it also frees headOut to be the target of
            // headConv below.
            acc = headOut;
        }
        for (Layer& layer : a.layers) {
            layer.step(cur, c, h, next);
            // The residual output becomes the next layer's input, while h holds this layer's share
            // for the accumulator.
            cur.swap(next);
            for (size_t r = 0; r < acc.size(); ++r) acc[r] += h[r];
        }
        a.headConv.apply(acc, headOut);
        input = cur;
    }
    y = headOut;
    for (float& v : y) v *= scale;
    for (size_t k = 0; k < headConvs.size(); ++k) {
        // The activation works on a copy because the convolution writes to y and may not read from
        // it at the same time.
        act = y;
        headActs[k].applyInPlace(act);
        headConvs[k].apply(act, y);
    }
    // Refers to a member that the next frame overwrites, so a caller that keeps the result must
    // copy it, as step does by returning a value.
    return y;
}

std::vector<float> ReferenceGeneralWaveNet::step(const std::vector<float>& x) { return impl_->stepFrame(x); }

std::vector<float> ReferenceGeneralWaveNet::run(const std::vector<float>& input) {
    std::vector<float> out;
    out.reserve(input.size());
    Vec frame(1);
    for (float x : input) {
        frame[0] = x;
        // Feeds frames of one channel and keeps only the first output channel, so models with more
        // channels have to go through step. State carries over between calls.
        out.push_back(impl_->stepFrame(frame).at(0));
    }
    return out;
}

}  // namespace tavrix::test
