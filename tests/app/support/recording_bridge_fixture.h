/*
 * Gives each test a bridge over the recording library and reads back, as text, the calls the
 * bridge made. The recorder, the bridge and setBypassesCabinet open the same library path, so they
 * share one recorded list and one set of scripted answers.
 */
#pragma once

#include "engine/tavrix_engine_bridge.h"
#include "support/recording_engine_control.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrix::testing {

// A bridge over the recording engine; calls() gives what the bridge sent, without the handle id.
class RecordingBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        bridge = TavrixEngineBridge::create(library);
        // Drops what creating the bridge recorded, so a test sees only the calls it causes itself.
        recorder.reset();
    }
    void TearDown() override {
        setBypassesCabinet(false);
        if (bridge) bridge->dispose();
    }
    // The recorded calls with the handle id dropped ("enqueue 1 13 2 350 ok" -> "enqueue 13 2 350").
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (std::string call : recorder.calls()) {
            const auto first = call.find(' ');
            if (first != std::string::npos) {
                const auto second = call.find(' ', first + 1);
                // Erases from the first space up to the second, which stays as the separator; a
                // call whose only argument is the handle keeps just its name.
                call.erase(first, second == std::string::npos ? std::string::npos : second - first);
            }
            if (call.size() > 3 && call.compare(call.size() - 3, 3, " ok") == 0) call.resize(call.size() - 3);
            out.push_back(call);
        }
        return out;
    }
    // Matches the shortened text, so a prefix must leave out the handle id; the debug capture's
    // poll is not found here.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls()) {
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        }
        return out;
    }
    void setBypassesCabinet(bool value) {
        void* lib = ::dlopen(TAVRIX_RECORDING_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr);
        auto* set = reinterpret_cast<void (*)(int)>(::dlsym(lib, "rec_set_bypasses_cabinet"));
        ASSERT_NE(set, nullptr);
        set(value ? 1 : 0);
        ::dlclose(lib);
    }

    RecordingEngine recorder{TAVRIX_RECORDING_ENGINE_PATH};
    TavrixEngineLibrary library{QStringLiteral(TAVRIX_RECORDING_ENGINE_PATH)};
    std::unique_ptr<TavrixEngineBridge> bridge;
};

}  // namespace tavrix::testing
