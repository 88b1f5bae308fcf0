#pragma once

#include "core/state/provider.h"
#include "features/presets/domain/tavrix_song_board.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tavrix {

class PreferenceStore;
class TavrixPresetVault;

// The song boards: one compact JSON array in the preference store under "tavrix_song_boards_v1",
// mirrored into the preset vault's section of that name after every write. Like MY PRESETS, a
// save or delete reads, changes and writes the preference in one step on the UI thread and then
// queues the mirror in the vault's serial chain, so overlapping writes and the start-up restore
// lose nothing. The store keeps no state; every operation reads the preference anew. A store
// without a vault only reads: its writes are refused, nothing written. UI thread.
class TavrixSongPresetStore {
public:
    static inline const QString kKey = QStringLiteral("tavrix_song_boards_v1");

    // Empty error on success.
    using Done = std::function<void(QString error)>;

    explicit TavrixSongPresetStore(std::shared_ptr<PreferenceStore> preferences,
                                   std::shared_ptr<TavrixPresetVault> vault = {});

    // The readable boards in stored order; an unreadable board is logged and skipped so one bad
    // board cannot lock out the rest. Throws std::runtime_error only when the value is not a JSON
    // array at all.
    std::vector<TavrixSongBoard> loadAll() const;

    // Replaces the board with the same id, putting it last. Unreadable boards are written back
    // unchanged. `done` runs once the mirror is written (at once on an error; nothing was written).
    void save(const TavrixSongBoard& board, Done done = {});
    // `save` for each board in turn, written and mirrored once (a restore brings dozens at a
    // time). Same result and errors as saving them one by one.
    void saveBatch(const std::vector<TavrixSongBoard>& boards, Done done = {});
    // `delete`: removes every board with that id; the list is rewritten and mirrored either way.
    void remove(const QString& id, Done done = {});
    // `_saveAll`: writes exactly these boards (preference first, then the vault).
    void saveAll(const std::vector<TavrixSongBoard>& boards, Done done = {});

private:
    std::shared_ptr<PreferenceStore> preferences() const;
    nlohmann::ordered_json loadRaw() const;
    void writeAndMirror(nlohmann::ordered_json items, Done done);
    // Throws, nothing written, while the preference store has not read its file or without a vault.
    void checkWritable() const;

    std::shared_ptr<PreferenceStore> preferences_;
    std::shared_ptr<TavrixPresetVault> vault_;
};

// The boards as the provider hands them out: the list, or the reason it could not be read.
struct TavrixSongBoardsState {
    std::vector<TavrixSongBoard> boards;
    QString error;
};

// `loadAll` on a fresh store; disposed when nobody watches it, and not refreshed by writes.
extern const Provider<const TavrixSongBoardsState> tavrixSongBoardsProvider;

}  // namespace tavrix
