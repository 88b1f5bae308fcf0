#pragma once

#include <vector>

#include <nlohmann/json.hpp>

// Independent reference implementations for tests: plain loops written from the model formulas,
// sharing no code with the engine's optimised models. Every implementation of the same maths is
// compared against these.
namespace tavrix::test {

// The rational tanh approximation, evaluated in the stated order, and the sigmoid on it.
float referenceFastTanh(float x);
float referenceFastSigmoid(float x);

// Stacked LSTM with a dense head, one sample per step.
class ReferenceLstm {
public:
    // .nam layout: per layer the 4H x (I + H) weights row by row, 4H biases, initial h and c; then
    // the H head weights and the head bias.
    static ReferenceLstm fromNam(const nlohmann::json& file);
    // Keras layout: per LSTM layer a kernel [I][4H], a recurrent kernel [H][4H] and a bias [4H];
    // a final dense layer [H][1] with bias. Gate blocks in the file's order input, forget,
    // candidate, output; states start at zero.
    static ReferenceLstm fromKeras(const nlohmann::json& file);

    float step(float x);
    std::vector<float> run(const std::vector<float>& input);

private:
    struct Layer {
        int inputs = 0;
        std::vector<std::vector<float>> w;  // [4H][I + H]
        std::vector<float> b, h, c;
    };
    int hidden_ = 0;
    std::vector<Layer> layers_;
    std::vector<float> headW_;
    float headB_ = 0.0f;
};

}  // namespace tavrix::test
