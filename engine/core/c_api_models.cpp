// C exports of the amp model, drive and cabinet selections. Loads run on the calling thread.
#include <cstdio>
#include <filesystem>

#include "nodes/builtin_amp_models.h"
#include "core/c_api_guard.h"
#include "nodes/cabinet_ir_node.h"
#include "core/engine_handle.h"
#include "nodes/nam_amplifier_node.h"
#include "core/node_ids.h"
#include "platform/platform_services.h"
#include "tavrix_engine/tavrix_engine.h"

using tavrix::cBoundary;
using tavrix::cBoundaryVoid;

namespace {

// The graph holds BypassableNode wrappers, so the real node is reached through inner(). The result
// is null when the slot has no node or holds another type, and callers must allow for that. The
// pointer is borrowed: the wrapper keeps ownership.
tavrix::dsp::nodes::CabinetIrNode* cabinetNode(TavrixEngineHandle& h) {
    tavrix::BypassableNode* n = h.graph.node(tavrix::kNodeCabinet);
    return n ? dynamic_cast<tavrix::dsp::nodes::CabinetIrNode*>(&n->inner()) : nullptr;
}

tavrix::dsp::nodes::NamAmplifierNode* ampNode(TavrixEngineHandle& h) {
    tavrix::BypassableNode* n = h.graph.node(tavrix::kNodeNeuralAmp);
    return n ? dynamic_cast<tavrix::dsp::nodes::NamAmplifierNode*>(&n->inner()) : nullptr;
}

// Shared by both cabinet exports, which differ only in how they decode the path. The node may be
// null and the engine unprepared here; both facts are passed on to loadCabinetIr along with the
// original text.
bool loadCabinet(TavrixEngineHandle& h, const std::u16string& wide, const char* text) {
    return tavrix::dsp::nodes::loadCabinetIr(h.isPrepared(), h.prepared().sampleRate, cabinetNode(h), wide, text);
}

}  // namespace

extern "C" {

void tavrix_engine_select_nam_model(TavrixEngineHandle* h, int modelId) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] {
        h->models.selectBuiltinAmp(h->graph, modelId);
    });
}

void tavrix_engine_select_nam_file(TavrixEngineHandle* h, const char* utf8Path, bool cabinetIncluded) {
    if (!h || !utf8Path) return;
    cBoundaryVoid(__func__, [&] {
        bool ok = false;
        std::u16string wide = tavrix::platform::utf8ToUtf16(utf8Path, &ok);
        // A malformed path ends the call before the selection is touched, so the current amp stays
        // chosen.
        if (!ok) {
            std::fprintf(stderr, "[TAVRIX_NAM] caminho de modelo invalido (UTF-8) ignorado\n");
            return;
        }
        h->models.selectUserAmpFile(h->graph, wide, cabinetIncluded);
    });
}

// Loads a model that was selected earlier but is still pending. False is not necessarily an error:
// it also means that the engine isn't prepared, that there is no amp node or that nothing was
// waiting. The load can take time on the calling thread, so keep it off the audio thread.
bool tavrix_engine_reload_nam_model_if_pending(TavrixEngineHandle* h) {
    if (!h) return false;
    return cBoundary(__func__, false, [&] {
        // The amp node is looked up in the graph, so both preparation and a built graph are
        // required first.
        if (!h->isPrepared() || !h->graphBuilt()) return false;
        auto* amp = ampNode(*h);
        if (!amp || !amp->hasPendingSelection()) return false;
        return amp->reloadPendingModel();
    });
}

// Also false when no amp node is found, so it can't be used to tell whether a model is loaded.
bool tavrix_engine_current_model_bypasses_cabinet(TavrixEngineHandle* h) {
    if (!h) return false;
    return cBoundary(__func__, false, [&] {
        auto* amp = ampNode(*h);
        return amp != nullptr && amp->currentModelBypassesCabinet();
    });
}

// False means only that no failure is known. Before the graph is built the answer is false as
// well, so it does not prove that the user's model loaded.
bool tavrix_engine_nam_user_model_failed(TavrixEngineHandle* h) {
    if (!h) return false;
    return cBoundary(__func__, false, [&] {
        auto* amp = h->graphBuilt() ? ampNode(*h) : nullptr;
        return amp != nullptr && amp->userModelFailed();
    });
}

// The directory is set through a free function that doesn't receive the handle, so it is not tied
// to this engine. The handle is only tested for null.
void tavrix_engine_set_nam_model_dir(TavrixEngineHandle* h, const char* utf8Dir) {
    if (!h || !utf8Dir) return;
    cBoundaryVoid(__func__, [&] {
        bool ok = false;
        std::u16string wide = tavrix::platform::utf8ToUtf16(utf8Dir, &ok);
        // Malformed text leaves the earlier directory in place.
        if (ok) tavrix::setBuiltinModelDirectory(std::filesystem::path(wide));
    });
}

void tavrix_engine_select_drive_model(TavrixEngineHandle* h, int model) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] {
        h->models.selectDrive(h->graph, model);
    });
}

// Takes the path in the platform code page, not UTF-8. The two agree for ASCII, but an accented
// letter such as e-acute is the bytes C3 A9 in UTF-8 and the single byte E9 in Windows-1252, so
// choosing the wrong export names another file.
bool tavrix_engine_load_cabinet_ir(TavrixEngineHandle* h, const char* path) {
    if (!h || !path) return false;
    return cBoundary(__func__, false, [&] { return loadCabinet(*h, tavrix::platform::codePageToUtf16(path), path); });
}

bool tavrix_engine_load_cabinet_ir_utf8(TavrixEngineHandle* h, const char* utf8Path) {
    if (!h || !utf8Path) return false;
    return cBoundary(__func__, false, [&] { return loadCabinet(*h, tavrix::platform::utf8ToUtf16(utf8Path), utf8Path); });
}

}  // extern "C"
