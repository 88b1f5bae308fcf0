#include "features/tone_pack/infrastructure/tavrix_pack_app_presets.h"

#include "core/prefs/preference_store.h"

#include <QEventLoop>

#include <stdexcept>

namespace tavrix {

std::vector<TavrixUserPreset> TavrixPackAppPresets::loadAll() { return store_.loadAll(); }

QString TavrixPackAppPresets::save(const QString& name, const TavrixPresetValues& values,
                                   const std::optional<QString>& cabinetIrId) {
    bool answered = false;
    std::optional<TavrixUserPreset> saved;
    QString error;
    QEventLoop loop;
    store_.save(name, values, cabinetIrId, std::nullopt, [&](std::optional<TavrixUserPreset> entry, QString why) {
        answered = true;
        saved = std::move(entry);
        error = std::move(why);
        loop.quit();
    });
    if (!answered) loop.exec();
    if (!saved) throw std::runtime_error(error.toStdString());
    return saved->id;
}

void TavrixPackAppPresets::remove(const QString& id) {
    bool answered = false;
    QString error;
    QEventLoop loop;
    store_.remove(id, [&](QString why) {
        answered = true;
        error = std::move(why);
        loop.quit();
    });
    if (!answered) loop.exec();
    if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
}

void TavrixPackAppPresets::settle() { preferences_->flush(); }

}  // namespace tavrix
