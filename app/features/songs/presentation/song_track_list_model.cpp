/*
 * Serves a shared track list to a view and decides, when a new list arrives, whether the rows can
 * stay or the model must be reset. Both rowCount and data read through tracks(), so a null list
 * behaves as an empty one.
 */
#include "features/songs/presentation/song_track_list_model.h"

#include "design_system/tavrix_list_rows.h"
#include "features/songs/presentation/song_playback_screen.h"

#include <QSize>

#include <algorithm>

namespace tavrix {

namespace {

// One lasting empty list, so tracks() can return a reference even when tracks_ is null.
const std::vector<LibraryTrack>& noSongTracks() {
    static const std::vector<LibraryTrack> none;
    return none;
}

}  // namespace

bool SongTrackListModel::setTracks(std::shared_ptr<const std::vector<LibraryTrack>> tracks) {
    const std::vector<LibraryTrack>& next = tracks ? *tracks : noSongTracks();
    // Compares ids in order, before tracks_ is replaced. Ids 4, 7 followed by 4, 7 with a new
    // title only refresh the texts; 7, 4 or 4, 7, 9 reset the model.
    const bool sameRows = std::equal(next.begin(), next.end(), this->tracks().begin(), this->tracks().end(),
                                     [](const LibraryTrack& a, const LibraryTrack& b) { return a.id == b.id; });
    if (sameRows) {
        tracks_ = std::move(tracks);
        // Two empty lists also count as the same rows, but there is no first or last index to
        // report.
        if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
        return true;
    }
    beginResetModel();
    tracks_ = std::move(tracks);
    endResetModel();
    return false;
}

const std::vector<LibraryTrack>& SongTrackListModel::tracks() const { return tracks_ ? *tracks_ : noSongTracks(); }

int SongTrackListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a track, and tracks have no children.
    return parent.isValid() ? 0 : static_cast<int>(tracks().size());
}

QVariant SongTrackListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LibraryTrack& track = tracks()[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::SizeHintRole: return QSize(0, kRowHeight);
    case Qt::AccessibleTextRole:
    case Qt::AccessibleDescriptionRole:
        return tavrixRowRoleData(role, track.title, {SongPlaybackScreen::trackDetail(track)});
    default: return {};  // the row's widget shows the track
    }
}

}  // namespace tavrix
