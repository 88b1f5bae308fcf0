/*
 * Searches a model list by id; the returned reference points into that list, so it must not
 * outlive it.
 */
#include "features/live_deck/domain/tavrix_guitar_settings.h"

#include <algorithm>

namespace tavrix {

const TavrixGuitarModel& tavrixGuitarModelFor(const std::vector<TavrixGuitarModel>& models, int id) {
    const auto it = std::find_if(models.begin(), models.end(), [id](const TavrixGuitarModel& m) { return m.id == id; });
    return it != models.end() ? *it : models.front();
}

}  // namespace tavrix
