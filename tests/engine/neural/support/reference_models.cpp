#include "engine/neural/support/reference_models.h"

#include <cmath>

namespace tavrix::test {

float referenceFastTanh(float x) {
    const float a = std::fabs(x);
    const float numerator = ((0.82122666f * a + 0.89322984f) * (x * x) + (2.4555075f * a + 2.4555075f)) * x;
    const float denominator = std::fabs(0.8146427f * x * a + x) * (x * x + 2.4450665f) + 2.4450665f;
    return numerator / denominator;
}

float referenceFastSigmoid(float x) { return (referenceFastTanh(x / 2.0f) + 1.0f) * 0.5f; }

ReferenceLstm ReferenceLstm::fromNam(const nlohmann::json& file) {
    ReferenceLstm m;
    const int hidden = file.at("config").at("hidden_size").get<int>();
    const int count = file.at("config").at("num_layers").get<int>();
    const std::vector<float> w = file.at("weights").get<std::vector<float>>();
    size_t p = 0;
    m.hidden_ = hidden;
    for (int k = 0; k < count; ++k) {
        Layer layer;
        layer.inputs = k == 0 ? 1 : hidden;
        layer.w.assign(4 * hidden, std::vector<float>(layer.inputs + hidden));
        for (int r = 0; r < 4 * hidden; ++r) {
            for (int c = 0; c < layer.inputs + hidden; ++c) layer.w[r][c] = w.at(p++);
        }
        for (int r = 0; r < 4 * hidden; ++r) layer.b.push_back(w.at(p++));
        for (int j = 0; j < hidden; ++j) layer.h.push_back(w.at(p++));
        for (int j = 0; j < hidden; ++j) layer.c.push_back(w.at(p++));
        m.layers_.push_back(layer);
    }
    for (int j = 0; j < hidden; ++j) m.headW_.push_back(w.at(p++));
    m.headB_ = w.at(p++);
    return m;
}

ReferenceLstm ReferenceLstm::fromKeras(const nlohmann::json& file) {
    ReferenceLstm m;
    const auto& layers = file.at("layers");
    const int hidden = layers.at(0).at("shape").back().get<int>();
    m.hidden_ = hidden;
    for (size_t k = 0; k + 1 < layers.size(); ++k) {
        const auto& weights = layers[k].at("weights");
        const auto kernel = weights.at(0).get<std::vector<std::vector<float>>>();     // [I][4H]
        const auto recurrent = weights.at(1).get<std::vector<std::vector<float>>>();  // [H][4H]
        const auto bias = weights.at(2).get<std::vector<float>>();
        Layer layer;
        layer.inputs = static_cast<int>(kernel.size());
        layer.w.assign(4 * hidden, std::vector<float>(layer.inputs + hidden));
        for (int r = 0; r < 4 * hidden; ++r) {
            for (int i = 0; i < layer.inputs; ++i) layer.w[r][i] = kernel[i][r];
            for (int j = 0; j < hidden; ++j) layer.w[r][layer.inputs + j] = recurrent[j][r];
        }
        layer.b = bias;
        layer.h.assign(hidden, 0.0f);
        layer.c.assign(hidden, 0.0f);
        m.layers_.push_back(layer);
    }
    const auto& dense = layers.back().at("weights");
    const auto kernel = dense.at(0).get<std::vector<std::vector<float>>>();  // [H][1]
    for (int j = 0; j < hidden; ++j) m.headW_.push_back(kernel[j][0]);
    m.headB_ = dense.at(1).get<std::vector<float>>().at(0);
    return m;
}

float ReferenceLstm::step(float x) {
    std::vector<float> in{x};
    const int H = hidden_;
    for (Layer& layer : layers_) {
        std::vector<float> xh = in;
        xh.insert(xh.end(), layer.h.begin(), layer.h.end());
        std::vector<float> gates(4 * H);
        for (int r = 0; r < 4 * H; ++r) {
            float sum = 0.0f;
            for (size_t c = 0; c < xh.size(); ++c) sum += layer.w[r][c] * xh[c];
            gates[r] = sum + layer.b[r];
        }
        for (int j = 0; j < H; ++j) {
            const float i = referenceFastSigmoid(gates[j]);
            const float f = referenceFastSigmoid(gates[H + j]);
            const float g = referenceFastTanh(gates[2 * H + j]);
            layer.c[j] = i * g + f * layer.c[j];
        }
        for (int j = 0; j < H; ++j) {
            layer.h[j] = referenceFastSigmoid(gates[3 * H + j]) * referenceFastTanh(layer.c[j]);
        }
        in = layer.h;
    }
    float y = 0.0f;
    for (int j = 0; j < H; ++j) y += headW_[j] * in[j];
    return y + headB_;
}

std::vector<float> ReferenceLstm::run(const std::vector<float>& input) {
    std::vector<float> out;
    out.reserve(input.size());
    for (float x : input) out.push_back(step(x));
    return out;
}

namespace {

int lastOrSame(const nlohmann::json& v) { return v.is_array() ? v.back().get<int>() : v.get<int>(); }

std::vector<float> frameAt(const std::deque<std::vector<float>>& history, long first, long index, size_t size) {
    if (index < 0) return std::vector<float>(size, 0.0f);
    return history.at(static_cast<size_t>(index - first));
}

// Keeps the frames a tap can still reach, so long runs hold bounded memory.
void dropOldFrames(std::deque<std::vector<float>>& history, long& first, long span) {
    while (static_cast<long>(history.size()) > span + 1) {
        history.pop_front();
        ++first;
    }
}

}  // namespace

ReferenceWaveNet ReferenceWaveNet::fromNam(const nlohmann::json& file, Activation activation) {
    ReferenceWaveNet m;
    m.activation_ = activation;
    const std::vector<float> w = file.at("weights").get<std::vector<float>>();
    size_t p = 0;
    auto next = [&] { return w.at(p++); };
    auto matrix = [&](int rows, int cols) {
        Matrix mat(rows, std::vector<float>(cols));
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) mat[r][c] = next();
        }
        return mat;
    };
    for (const auto& la : file.at("config").at("layers")) {
        Array a;
        a.inputSize = la.at("input_size").get<int>();
        a.conditionSize = la.at("condition_size").get<int>();
        a.channels = la.at("channels").get<int>();
        if (la.contains("head") && la["head"].is_object()) {
            a.headSize = la["head"].at("out_channels").get<int>();
            a.headKernel = la["head"].at("kernel_size").get<int>();
            a.headDilation = la["head"].value("head_dilation", 1);
            a.headBias = la["head"].at("bias").get<bool>();
        } else {
            a.headSize = la.at("head_size").get<int>();
            a.headBias = la.at("head_bias").get<bool>();
        }
        const auto dilations = la.at("dilations").get<std::vector<int>>();
        const int C = a.channels;
        a.rechannel = matrix(C, a.inputSize);
        for (size_t l = 0; l < dilations.size(); ++l) {
            Layer layer;
            layer.dilation = dilations[l];
            layer.kernel = la.contains("kernel_sizes") ? la["kernel_sizes"].at(l).get<int>() : lastOrSame(la.at("kernel_size"));
            layer.taps.assign(layer.kernel, Matrix(C, std::vector<float>(C)));
            for (int i = 0; i < C; ++i) {
                for (int j = 0; j < C; ++j) {
                    for (int k = 0; k < layer.kernel; ++k) layer.taps[k][i][j] = next();
                }
            }
            for (int i = 0; i < C; ++i) layer.bias.push_back(next());
            layer.mixin = matrix(C, a.conditionSize);
            layer.conv1x1 = matrix(C, C);
            for (int i = 0; i < C; ++i) layer.bias1x1.push_back(next());
            a.layers.push_back(layer);
        }
        a.headTaps.assign(a.headKernel, Matrix(a.headSize, std::vector<float>(C)));
        for (int h = 0; h < a.headSize; ++h) {
            for (int j = 0; j < C; ++j) {
                for (int k = 0; k < a.headKernel; ++k) a.headTaps[k][h][j] = next();
            }
        }
        if (a.headBias) {
            for (int h = 0; h < a.headSize; ++h) a.headBiasValues.push_back(next());
        }
        m.arrays_.push_back(a);
    }
    m.headScale_ = next();
    m.weightsRead_ = p;
    return m;
}

float ReferenceWaveNet::activate(float v) const {
    if (activation_ == Activation::FastTanh) return referenceFastTanh(v);
    return v > 0.0f ? v : 0.01f * v;
}

float ReferenceWaveNet::step(float x) {
    const long n = static_cast<long>(frame_++);
    std::vector<float> input{x};
    std::vector<float> headOut;
    for (size_t ai = 0; ai < arrays_.size(); ++ai) {
        Array& a = arrays_[ai];
        const int C = a.channels;
        std::vector<float> current(C, 0.0f);
        for (int i = 0; i < C; ++i) {
            for (int j = 0; j < a.inputSize; ++j) current[i] += a.rechannel[i][j] * input[j];
        }
        std::vector<float> head = ai == 0 ? std::vector<float>(C, 0.0f) : headOut;
        for (Layer& layer : a.layers) {
            layer.history.push_back(current);
            dropOldFrames(layer.history, layer.first, static_cast<long>(layer.kernel - 1) * layer.dilation);
            std::vector<float> z = layer.bias;
            for (int t = 0; t < layer.kernel; ++t) {
                const std::vector<float> past = frameAt(layer.history, layer.first, n + (t - layer.kernel + 1) * layer.dilation, C);
                for (int i = 0; i < C; ++i) {
                    for (int j = 0; j < C; ++j) z[i] += layer.taps[t][i][j] * past[j];
                }
            }
            for (int i = 0; i < C; ++i) {
                for (int j = 0; j < a.conditionSize; ++j) z[i] += layer.mixin[i][j] * x;
                z[i] = activate(z[i]);
                head[i] += z[i];
            }
            std::vector<float> nextInput(C);
            for (int i = 0; i < C; ++i) {
                float v = layer.bias1x1[i];
                for (int j = 0; j < C; ++j) v += layer.conv1x1[i][j] * z[j];
                nextInput[i] = v + current[i];
            }
            current = nextInput;
        }
        a.headHistory.push_back(head);
        dropOldFrames(a.headHistory, a.headFirst, static_cast<long>(a.headKernel - 1) * a.headDilation);
        headOut.assign(a.headSize, 0.0f);
        for (int k = 0; k < a.headKernel; ++k) {
            const std::vector<float> past = frameAt(a.headHistory, a.headFirst, n + (k - a.headKernel + 1) * a.headDilation, C);
            for (int h = 0; h < a.headSize; ++h) {
                for (int j = 0; j < C; ++j) headOut[h] += a.headTaps[k][h][j] * past[j];
            }
        }
        for (size_t h = 0; h < a.headBiasValues.size(); ++h) headOut[h] += a.headBiasValues[h];
        input = current;
    }
    return headScale_ * headOut.at(0);
}

std::vector<float> ReferenceWaveNet::run(const std::vector<float>& input) {
    std::vector<float> out;
    out.reserve(input.size());
    for (float x : input) out.push_back(step(x));
    return out;
}

}  // namespace tavrix::test
