/*
 * Checks how model file JSON becomes a running model: version rules, required keys, value types,
 * metadata and the warm-up flag. A small architecture is registered under its own name, so a load
 * runs through the real registry: its parser builds a PassThroughConfig, and createDsp of that
 * config returns a plain DSP. Both steps write what they were given into the global seen, which
 * the tests read after the load. The registry outlives each test, so registration happens only
 * once per process.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/library_init.h"
#include "neural/nam/model_file.h"

namespace {

using Json = nlohmann::json;

// A registered architecture of this test program: the base DSP with the config's channel counts;
// it records what the loader handed it.
struct Seen {
    Json config;
    // The rate reaches the parser and createDsp separately, so each is recorded on its own.
    double configRate = 0.0;
    double dspRate = 0.0;
    size_t weights = 0;
};
// Global because the registered parser captures nothing and stays in the registry after the test
// object is gone. Nothing resets it, so it describes the latest load that got as far as the
// parser.
Seen seen;

class PassThroughConfig : public nam::ModelConfig {
public:
    explicit PassThroughConfig(int32_t channels) : channels_(channels) {}
    // The weights are only counted; the model that comes back has no use for them.
    std::unique_ptr<nam::DSP> createDsp(std::vector<float> weights, double rate) const override {
        seen.weights = weights.size();
        seen.dspRate = rate;
        return std::make_unique<nam::DSP>(channels_, channels_, rate);
    }

private:
    int32_t channels_;
};

constexpr const char* kTestArchitecture = "PassThroughForTests";

class NamModelFile : public ::testing::Test {
protected:
    void SetUp() override {
        tavrix::initialiseEngineLibrary();
        auto& registry = nam::ConfigParserRegistry::instance();
        // SetUp runs before every test, and registering the same name twice throws, so the check
        // is needed when several tests share a process.
        if (!registry.has(kTestArchitecture)) {
            registry.registerParser(kTestArchitecture, [](const Json& config, double rate) {
                seen.config = config;
                seen.configRate = rate;
                return std::make_unique<PassThroughConfig>(config.value("channels", 1));
            });
        }
    }

    // The smallest complete file, from which tests change or remove single keys. Its weights are
    // exact in binary, so they can be compared without a tolerance.
    static Json file(const std::string& version = "0.5.0") {
        return Json{{"version", version},
                    {"architecture", kTestArchitecture},
                    {"config", {{"channels", 1}}},
                    {"weights", {0.5, -1.0, 2.0}},
                    {"sample_rate", 44100}};
    }

    // The error text of loading the file, or "" when it loads.
    static std::string loadError(const Json& f) {
        try {
            (void)nam::createDspFromJson(f);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

TEST_F(NamModelFile, VersionTable) {
    // The notice is expected twice for one load, which is why the row below joins it to itself.
    const std::string partial =
        "Model config is a partially-supported version 0.7.3. Continuing with partial support.\n";
    // 0.5.0 to 0.7.0 load silently, 0.7.3 loads with a notice, and versions below 0.5.0 or from
    // 0.8.0 up are refused. The whole string has to be three numbers: a missing part, a leading v
    // or a trailing newline is unsupported. 99999999999 has the right form but does not fit an
    // int, so it gets a message of its own.
    const struct {
        const char* version;
        const char* error;   // "" loads
        std::string stderrText;
    } rows[] = {
        {"0.5.0", "", ""},
        {"0.6.2", "", ""},
        {"0.7.0", "", ""},
        {"0.7.3", "", partial + partial},
        {"0.4.9", "Model config is an unsupported version 0.4.9.", ""},
        {"0.8.0", "Model config is an unsupported version 0.8.0.", ""},
        {"1.0.0", "Model config is an unsupported version 1.0.0.", ""},
        {"0.5", "Model config is an unsupported version 0.5.", ""},
        {"v0.5.0", "Model config is an unsupported version v0.5.0.", ""},
        {"0.5.0\n", "Model config is an unsupported version 0.5.0\n.", ""},
        {"0.99999999999.0", "Version string out of range: 0.99999999999.0", ""},
    };
    for (const auto& row : rows) {
        // Only one capture may be open at a time. loadError catches what the loader throws, so
        // each row closes its capture before the next one opens.
        testing::internal::CaptureStderr();
        const std::string error = loadError(file(row.version));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, row.error) << row.version;
        EXPECT_EQ(err, row.stderrText) << row.version;
    }
    // Called directly to check the exception type, since loadError keeps only the text. Here the
    // overflow is in the patch number.
    try {
        nam::verifyConfigVersion("0.5.99999999999");
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Version string out of range: 0.5.99999999999");
    }
    // A very long version neither recurses nor hangs.
    EXPECT_EQ(loadError(file(std::string(200000, '7'))).rfind("Model config is an unsupported version 777", 0), 0u);
    const nam::Version v = nam::parseVersion("0.12.345");
    EXPECT_EQ(v.major, 0);
    EXPECT_EQ(v.minor, 12);
    EXPECT_EQ(v.patch, 345);
}

TEST_F(NamModelFile, LoadingTable) {
    // Both helpers start from a complete file and alter a single key, so each refusal has only one
    // possible cause.
    auto without = [](const char* key) {
        Json f = file();
        f.erase(key);
        return f;
    };
    auto with = [](const char* key, Json value) {
        Json f = file();
        f[key] = std::move(value);
        return f;
    };
    // A braced list becomes an object only if each element is a pair starting with a string; {1,
    // "2"} is therefore an array. Metadata is treated more leniently than the rest: a string in
    // its place or a null loudness still loads, but a null sample_rate or a loudness given as text
    // is an error.
    const struct {
        const char* name;
        Json file;
        const char* error;  // "" loads; "json" any of the JSON library's type errors
    } rows[] = {
        {"no weights", without("weights"), "Corrupted model file is missing weights."},
        {"LSTM in lower case", with("architecture", "lstm"), "No config parser registered for architecture: lstm"},
        {"unknown architecture", with("architecture", "Transformer"),
         "No config parser registered for architecture: Transformer"},
        {"no version", without("version"), "Model file is missing \"version\""},
        {"no architecture", without("architecture"), "Model file is missing \"architecture\""},
        {"no config", without("config"), "Model file is missing \"config\""},
        {"an array", Json::array({file()}), "Model file is not a JSON object but array"},
        {"a string", Json("model"), "Model file is not a JSON object but string"},
        {"null", Json(nullptr), "Model file is not a JSON object but null"},
        {"string loudness", with("metadata", {{"loudness", "loud"}}), "json"},
        {"weights an object", with("weights", {{"a", 1}}), "json"},
        {"a weight a string", with("weights", {1, "2"}), "json"},
        {"a weight a boolean", with("weights", {1, true}), "json"},
        {"sample rate null", with("sample_rate", nullptr), "json"},
        {"version a number", with("version", 5), "json"},
        {"architecture a number", with("architecture", 5), "json"},
        {"metadata a string", with("metadata", "hi"), ""},
        {"loudness null", with("metadata", {{"loudness", nullptr}}), ""},
    };
    for (const auto& row : rows) {
        try {
            (void)nam::createDspFromJson(row.file);
            // Reached only when the load succeeded, so a row that expects an error fails here.
            EXPECT_STREQ(row.error, "") << row.name;
        } catch (const nlohmann::json::exception& e) {
            EXPECT_STREQ(row.error, "json") << row.name << ": " << e.what();
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), row.error) << row.name;
        }
    }
}

TEST_F(NamModelFile, RecordAndModelCarryRateMetadataAndWeights) {
    Json f = file();
    f["metadata"] = {{"loudness", -14.5}, {"input_level_dbu", 9.25}, {"name", "x"}};
    // Two channels instead of the default one, so the channel count checked below can only have
    // come from the file's config.
    f["config"]["channels"] = 2;
    const nam::ModelFileData data = nam::readModelFileData(f);
    EXPECT_EQ(data.version, "0.5.0");
    EXPECT_EQ(data.architecture, kTestArchitecture);
    EXPECT_EQ(data.weights, (std::vector<float>{0.5f, -1.0f, 2.0f}));
    EXPECT_EQ(data.expectedSampleRate, 44100.0);

    auto dsp = nam::createDspFromJson(f);
    // The parser must receive the config object whole and unchanged.
    EXPECT_EQ(seen.config, f["config"]);
    EXPECT_EQ(seen.configRate, 44100.0);
    EXPECT_EQ(seen.dspRate, 44100.0);
    EXPECT_EQ(seen.weights, 3u);
    EXPECT_EQ(dsp->inputChannels(), 2);
    EXPECT_TRUE(dsp->hasLoudness());
    EXPECT_EQ(dsp->loudness(), -14.5);
    EXPECT_TRUE(dsp->hasInputLevel());
    EXPECT_EQ(dsp->inputLevelDbu(), 9.25f);
    EXPECT_FALSE(dsp->hasOutputLevel());

    f.erase("sample_rate");
    f.erase("metadata");
    dsp = nam::createDspFromJson(f);
    // -1 stands for a file without a rate, and it is passed on to the parser as well as to the
    // model.
    EXPECT_EQ(seen.configRate, -1.0);
    EXPECT_EQ(dsp->expectedSampleRate(), -1.0);
    EXPECT_FALSE(dsp->hasLoudness());
}

TEST_F(NamModelFile, WarmUpOnPrepareOverrideAndThreadDefault) {
    EXPECT_TRUE(nam::createDspFromJson(file())->warmUpOnPrepare());
    // The second argument replaces the default for this one load only; the next line checks that
    // the default has returned.
    EXPECT_FALSE(nam::createDspFromJson(file(), false)->warmUpOnPrepare());
    EXPECT_TRUE(nam::warmUpOnPrepareDefault()) << "the override's scope ended";
    {
        nam::WarmUpOnPrepareScope scope(false);
        EXPECT_FALSE(nam::createDspFromJson(file())->warmUpOnPrepare());
        // The argument also wins over a surrounding scope, and afterwards that scope's false
        // applies again.
        EXPECT_TRUE(nam::createDspFromJson(file(), true)->warmUpOnPrepare());
        EXPECT_FALSE(nam::warmUpOnPrepareDefault());
    }
}

TEST_F(NamModelFile, RegistryRefusesASecondRegistration) {
    try {
        // SetUp has already registered this name. The parser can be null because the call is
        // refused for its name, and the first registration stays in use.
        nam::ConfigParserRegistry::instance().registerParser(kTestArchitecture, nullptr);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Config parser already registered for: PassThroughForTests");
    }
}

}  // namespace
