#pragma once

#include "features/tone_library/domain/tone_library_item.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tavrix {

enum class ToneAbSide { a, b };

// What a comparison needs of the rig. Each play answers once, on the calling thread, whether the
// engine took the item. [UI thread]
class ToneAbEngine {
public:
    virtual ~ToneAbEngine() = default;
    // The library impulse response ("lib:" + id) as the rig's cabinet.
    virtual void playIr(const std::string& libraryId, double trimDb, std::function<void(bool)> done) = 0;
    // The stored model as the rig's amplifier.
    virtual void playNam(const QString& storedPath, bool includesCabinet, double trimDb,
                         std::function<void(bool)> done) = 0;
    // The rig back to the last applied preset.
    virtual void restorePreset(std::function<void()> done) = 0;
};

// Two library items of one kind compared through the live rig, level-matched where both were
// measured, optionally blind. Plays run one at a time; a press during a play is ignored. Answers
// that come back after the session is gone change nothing. [UI thread]
class ToneAbSession : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void()>;
    using StoredPath = std::function<QString(const ToneLibraryItem&)>;

    // Without a seed the blind draw is seeded afresh; tests give one to replay a draw.
    ToneAbSession(ToneLibraryItem a, std::vector<ToneLibraryItem> candidates, std::shared_ptr<ToneAbEngine> engine,
                  StoredPath storedPath, std::optional<std::uint32_t> seed = std::nullopt, QObject* parent = nullptr);

    const ToneLibraryItem& a() const { return a_; }
    const std::vector<ToneLibraryItem>& candidates() const { return candidates_; }
    const std::optional<ToneLibraryItem>& b() const { return b_; }
    std::optional<ToneAbSide> playing() const { return playing_; }
    bool blind() const { return blind_; }
    bool revealed() const { return revealed_; }
    bool swapped() const { return swapped_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }

    // The item behind a button: with the sides swapped, A plays B and B plays A.
    const ToneLibraryItem* itemFor(ToneAbSide side) const;

    void play(ToneAbSide side, Done done = {});
    void toggle(Done done = {});
    void setB(const ToneLibraryItem& item, Done done = {});
    void setBlind(bool on, Done done = {});
    void reveal();
    void close(Done done = {});

    bool levelMatched() const;
    QString levelNote() const;
    double trimOf(const ToneLibraryItem& item) const;
    static QString _n(double value);

signals:
    void changed();

private:
    bool drawSwap();
    void replay(Done done);

    ToneLibraryItem a_;
    std::vector<ToneLibraryItem> candidates_;
    std::shared_ptr<ToneAbEngine> engine_;
    StoredPath storedPath_;
    std::mt19937 random_;
    std::optional<ToneLibraryItem> b_;
    std::optional<ToneAbSide> playing_;
    bool blind_ = false;
    bool revealed_ = false;
    bool swapped_ = false;
    bool busy_ = false;
    bool attempted_ = false;  // a play reached the engine, which may have changed the rig even if it failed
    std::optional<QString> error_;
};

}  // namespace tavrix
