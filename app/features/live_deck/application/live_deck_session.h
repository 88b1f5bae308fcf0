#pragma once

#include "core/state/provider.h"
#include "features/guitar/domain/tavrix_guitar_settings.h"
#include "features/morph/application/tavrix_live_morphs.h"
#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/domain/tavrix_song_board.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tavrix {

// What the player left on the Live page. The cards' values live in the factory presets the
// engine was sent; this is the rest of what the page shows over them. A Live page built again
// (the player comes back by the bottom bar) takes it instead of starting afresh, and the Studio
// opens on the card it names, so looking at another page never changes what plays.
struct LiveDeckSession {
    // Set once a Live page has finished its start: before that there is nothing to come back to.
    bool kept = false;
    int currentIndex = 0;
    TavrixBank bank;
    std::vector<QString> cardNames;
    std::vector<int> cardOrder;
    TavrixLiveMorphs morphs;
    bool morphOnB = false;
    double morphPosition = 0.0;
    bool cleanBypass = false;
    TavrixGuitarSettings guitar;
    // The show the page was opened on (its banner and SETLIST).
    std::optional<int> showId;
    std::optional<QString> showName;
    std::optional<QDateTime> showScheduledAt;

    // The bank a song board makes of the cards.
    static TavrixBank songBoardBank(const TavrixSongBoard& board);
    // A song board loaded into the cards elsewhere: its filled slots name their cards.
    void takeSongBoard(const TavrixSongBoard& board);
};

// Kept for the app's life; a test's container has its own.
extern const Provider<LiveDeckSession> liveDeckSessionProvider;

}  // namespace tavrix
