#include "features/songs/presentation/song_track_list_model.h"

#include "design_system/tavrix_list_rows.h"
#include "features/songs/presentation/song_playback_screen.h"

#include <QSize>

#include <algorithm>

namespace tavrix {

bool SongTrackListModel::setTracks(const std::vector<LibraryTrack>& tracks) {
    const bool sameRows = std::equal(tracks.begin(), tracks.end(), tracks_.begin(), tracks_.end(),
                                     [](const LibraryTrack& a, const LibraryTrack& b) { return a.id == b.id; });
    if (sameRows) {
        std::copy(tracks.begin(), tracks.end(), tracks_.begin());
        if (!tracks_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
        return true;
    }
    beginResetModel();
    // Copied into the buffer already held (assign keeps it, even for an empty list): the whole
    // library comes back each time a search is cleared, and fresh memory for it costs several
    // times the copy.
    tracks_.assign(tracks.begin(), tracks.end());
    endResetModel();
    return false;
}

int SongTrackListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(tracks_.size());
}

QVariant SongTrackListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LibraryTrack& track = tracks_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::SizeHintRole: return QSize(0, kRowHeight);
    case Qt::AccessibleTextRole:
    case Qt::AccessibleDescriptionRole:
        return tavrixRowRoleData(role, track.title, {SongPlaybackScreen::trackDetail(track)});
    default: return {};  // the row's widget shows the track
    }
}

}  // namespace tavrix
