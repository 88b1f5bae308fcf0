/*
 * Turns a song board into the bank and card names a session holds, and provides one shared,
 * initially default session.
 */
#include "features/live_deck/application/live_deck_session.h"

namespace tavrix {

TavrixBank LiveDeckSession::songBoardBank(const TavrixSongBoard& board) {
    return TavrixBank{QStringLiteral("song:") + board.id, board.songName, TavrixBankType::user};
}

void LiveDeckSession::takeSongBoard(const TavrixSongBoard& board) {
    // The shorter list sets the limit and an empty slot keeps its card's name: 6 slots over 4
    // names change at most 4.
    for (size_t i = 0; i < board.songSlots.size() && i < cardNames.size(); ++i) {
        if (board.songSlots[i]) cardNames[i] = board.songSlots[i]->basePresetName;
    }
    bank = songBoardBank(board);
}

const Provider<LiveDeckSession> liveDeckSessionProvider(
    "liveDeckSessionProvider", ProviderLifetime::keepAlive,
    [](ProviderRef&) { return std::make_shared<LiveDeckSession>(); });

}  // namespace tavrix
