#pragma once

#include "features/songs/domain/song_library_records.h"

#include <QAbstractListModel>

#include <memory>
#include <vector>

namespace tavrix {

// The music tab's tracks as a list model: a new list costs no item per track, and the view lays
// out and draws only the rows in sight. Each row's item is what a screen reader reads: the title
// as its name, the artist and length as its description. [UI thread]
class SongTrackListModel : public QAbstractListModel {
public:
    static constexpr int kRowHeight = 58;

    using QAbstractListModel::QAbstractListModel;

    // Answers whether the rows stayed the same tracks in the same order (their texts may have
    // changed); otherwise the model was reset. The list is shared, not copied: it must not change
    // while the model holds it. Null is no track.
    bool setTracks(std::shared_ptr<const std::vector<LibraryTrack>> tracks);
    const std::vector<LibraryTrack>& tracks() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // The whole library comes back each time a search is cleared: a copy of it here, and its
    // destruction at the next keystroke, cost the UI thread a pass over every track each.
    std::shared_ptr<const std::vector<LibraryTrack>> tracks_;
};

}  // namespace tavrix
