#pragma once

#include "core/state/provider_container.h"
#include "features/live_deck/application/tavrix_live_morphs.h"
#include "features/live_deck/domain/tavrix_song_board.h"

#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace tavrix {

class TavrixEngineBridge;

// The page of "/live". Placeholder: it holds the engine (watching the bridge creates it) and keeps
// the song-board arguments it was opened with; the live rig work builds the page itself and its
// engine start.
class LiveDeckScreen : public QWidget {
    Q_OBJECT
public:
    LiveDeckScreen(ProviderContainer& container, std::shared_ptr<const TavrixSongBoard> initialSongBoard,
                   std::optional<int> sourceShowId, std::optional<QString> sourceShowName,
                   std::optional<QDateTime> sourceShowScheduledAt, QWidget* parent = nullptr);
    ~LiveDeckScreen() override;

    const std::shared_ptr<const TavrixSongBoard>& initialSongBoard() const { return initialSongBoard_; }
    const std::optional<int>& sourceShowId() const { return sourceShowId_; }
    const std::optional<QString>& sourceShowName() const { return sourceShowName_; }
    const std::optional<QDateTime>& sourceShowScheduledAt() const { return sourceShowScheduledAt_; }

    // The bridge this page holds; null when creating it failed (the status line says why).
    std::shared_ptr<TavrixEngineBridge> bridge() const { return bridge_; }
    QString engineStatus() const;

    // Until the page's cards exist, its MORPH button edits the morph of the first factory card.
    QPushButton* morphButton() const { return morphButton_; }
    QDialog* morphEditorPage() const { return morphPage_; }
    const TavrixPresetValues& morphCard() const { return morphCard_; }
    const TavrixLiveMorphs& morphs() const { return morphs_; }

private:
    ProviderContainer& container_;
    std::shared_ptr<const TavrixSongBoard> initialSongBoard_;
    std::optional<int> sourceShowId_;
    std::optional<QString> sourceShowName_;
    std::optional<QDateTime> sourceShowScheduledAt_;
    ProviderSubscription bridgeWatch_;
    std::shared_ptr<TavrixEngineBridge> bridge_;
    QLabel* status_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* morphButton_ = nullptr;
    TavrixPresetValues morphCard_;
    TavrixLiveMorphs morphs_;
    QPointer<QDialog> morphPage_;
};

}  // namespace tavrix
