/*
 * Turns the preset store's callback answers into plain return values and exceptions, so a pack
 * flow can add and delete presets step by step. Saving and deleting may run a nested event loop
 * until the store answers, so other UI events can be handled before they return.
 */
#include "features/tone_pack/infrastructure/tavrix_pack_app_presets.h"

#include "core/prefs/preference_store.h"
#include "features/tone_pack/infrastructure/tavrix_pack_await.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tavrix {

std::vector<TavrixUserPreset> TavrixPackAppPresets::loadAll() { return store_.loadAll(); }

QString TavrixPackAppPresets::newId(ToneDateTime notBefore) { return store_.issueId(notBefore.microsSinceEpoch); }

QString TavrixPackAppPresets::save(const QString& name, const TavrixPresetValues& values,
                                   const std::optional<QString>& cabinetIrId, const QString& id) {
    // A save under a stored id replaces that preset; this one is only ever a new one.
    const auto stored = store_.loadAll();
    // An empty id is refused as well, before the store is asked to write anything.
    if (id.isEmpty() || std::any_of(stored.begin(), stored.end(), [&id](const TavrixUserPreset& p) { return p.id == id; })) {
        throw std::runtime_error("o id " + id.toStdString() + " não é de um preset novo; nada foi salvo");
    }
    using Saved = std::pair<std::optional<TavrixUserPreset>, QString>;
    auto [saved, error] = tavrixPackAwaitAnswer<Saved>([&](auto answer) {
        // `answer` is captured by copy because the callback may run after this lambda has
        // returned.
        store_.save(name, values, cabinetIrId, id, [answer](std::optional<TavrixUserPreset> entry, QString why) {
            answer(Saved{std::move(entry), std::move(why)});
        });
    });
    if (!saved) throw std::runtime_error(error.toStdString());
    return saved->id;
}

void TavrixPackAppPresets::remove(const QString& id) {
    // The store's reply is just the error text, so `answer` serves directly as its callback; empty
    // text means success.
    const QString error = tavrixPackAwaitAnswer<QString>([&](auto answer) { store_.remove(id, answer); });
    if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
}

// Flushes the same preferences object the store was built over, so it belongs after the writes it
// should cover.
void TavrixPackAppPresets::settle() { preferences_->flush(); }

}  // namespace tavrix
