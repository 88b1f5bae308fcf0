#pragma once

#include <QString>

#include <optional>

#include <QStringList>

#include <memory>
#include <vector>

namespace tavrix {

class PreferenceStore;
class TavrixEngineBridge;

// The guitar the live rig plays now. Values are kept as given: the picker keeps them in range.
struct TavrixGuitarSettings {
    static inline const QString kKey = QStringLiteral("tavrix_guitar_v1");

    int model = 0;
    int position = 3;
    double volume = 10;
    double tone = 10;
    bool piezoFx = false;
    bool operator==(const TavrixGuitarSettings&) const = default;

    // The stored form: five texts (model, position, volume, tone, "true"/"false").
    static TavrixGuitarSettings fromStored(const std::optional<QStringList>& list);
    QStringList toStored() const;

    // [UI thread] Read from and written to the preference store given (nothing when it is null).
    static TavrixGuitarSettings load(std::shared_ptr<PreferenceStore> preferences);
    void save(std::shared_ptr<PreferenceStore> preferences) const;
    // Sends the five guitar parameters; false when the engine's queue refused one.
    bool applyTo(TavrixEngineBridge& bridge) const;
};

struct TavrixGuitarPosition {
    QString label;
    QString description;
};

// One virtual guitar; id 0 is the player's own guitar, with no positions.
struct TavrixGuitarModel {
    int id = 0;
    QString name;
    std::vector<TavrixGuitarPosition> positions;
};

// The model of that id, else the list's first one (the list is never empty).
const TavrixGuitarModel& tavrixGuitarModelFor(const std::vector<TavrixGuitarModel>& models, int id);

// The player's own guitar and the six virtual guitars, in gallery order.
const std::vector<TavrixGuitarModel>& tavrixGuitarModels();
// The row of that id, else the row of id 0.
const TavrixGuitarModel& tavrixGuitarModelById(int id);

// The picker's rules.
// A knob value limited to 0..10 and rounded to the nearest 0.5, halves away from zero.
double tavrixGuitarSnapKnob(double value);
// Selects a model; a position beyond the new model's range moves to its middle.
void tavrixGuitarSelectModel(TavrixGuitarSettings& settings, int id);
// The chip's second line: the position's label (clamped into range) or "ORIGINAL".
QString tavrixGuitarChipSecondLine(const TavrixGuitarSettings& settings);

}  // namespace tavrix
