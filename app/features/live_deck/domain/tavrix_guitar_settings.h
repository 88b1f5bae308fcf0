#pragma once

#include <QString>

#include <vector>

namespace tavrix {

// The guitar the live rig plays now.
struct TavrixGuitarSettings {
    int model = 0;
    int position = 3;
    double volume = 10;
    double tone = 10;
    bool piezoFx = false;
    bool operator==(const TavrixGuitarSettings&) const = default;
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

}  // namespace tavrix
