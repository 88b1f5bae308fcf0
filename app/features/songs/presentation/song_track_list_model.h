#pragma once

#include "features/songs/domain/song_library_records.h"

#include <QAbstractListModel>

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
    // changed); otherwise the model was reset.
    bool setTracks(const std::vector<LibraryTrack>& tracks);
    const std::vector<LibraryTrack>& tracks() const { return tracks_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<LibraryTrack> tracks_;
};

}  // namespace tavrix
