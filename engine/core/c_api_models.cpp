// C exports of the drive and cabinet selections.
#include "core/c_api_guard.h"
#include "core/cabinet_ir_node.h"
#include "core/engine_handle.h"
#include "core/node_ids.h"
#include "nodes/drive_engine.h"
#include "platform/platform_services.h"
#include "tavrix_engine/tavrix_engine.h"

using tavrix::cBoundary;
using tavrix::cBoundaryVoid;

namespace {

tavrix::dsp::nodes::CabinetIrNode* cabinetNode(TavrixEngineHandle& h) {
    tavrix::BypassableNode* n = h.graph.node(tavrix::kNodeCabinet);
    return n ? dynamic_cast<tavrix::dsp::nodes::CabinetIrNode*>(&n->inner()) : nullptr;
}

bool loadCabinet(TavrixEngineHandle& h, const std::u16string& wide, const char* text) {
    return tavrix::dsp::nodes::loadCabinetIr(h.isPrepared, h.prepared.sampleRate, cabinetNode(h), wide, text);
}

}  // namespace

extern "C" {

void tavrix_engine_select_drive_model(TavrixEngineHandle* h, int model) {
    if (!h) return;
    cBoundaryVoid(__func__, [&] {
        h->selectedDriveModel.store(model, std::memory_order_relaxed);
        if (tavrix::BypassableNode* n = h->graph.node(tavrix::kNodeDrive))
            if (auto* drive = dynamic_cast<tavrix::dsp::nodes::TavrixDriveEngine*>(&n->inner())) drive->selectModel(model);
    });
}

bool tavrix_engine_load_cabinet_ir(TavrixEngineHandle* h, const char* path) {
    if (!h || !path) return false;
    return cBoundary(__func__, false, [&] { return loadCabinet(*h, tavrix::platform::codePageToUtf16(path), path); });
}

bool tavrix_engine_load_cabinet_ir_utf8(TavrixEngineHandle* h, const char* utf8Path) {
    if (!h || !utf8Path) return false;
    return cBoundary(__func__, false, [&] { return loadCabinet(*h, tavrix::platform::utf8ToUtf16(utf8Path), utf8Path); });
}

}  // extern "C"
