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

}  // namespace tavrix::test
