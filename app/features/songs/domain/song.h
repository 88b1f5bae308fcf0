#pragma once

#include <QString>

#include <optional>

namespace tavrix {

enum class SongProcessingStatus { decoding, separating, ready, failed };

// The fields `Song::copyWith` may change; one left empty keeps its value.
struct SongChanges {
    std::optional<double> durationSeconds;
    std::optional<QString> errorMessage;
    std::optional<QString> guitarProxyStemPath;
    std::optional<QString> restStemPath;
    std::optional<int> sampleRate;
    std::optional<bool> separationIsApproximation;
};

// A music file being prepared for stem playback.
struct Song {
    QString sourcePath;
    QString fileHash;  // empty in the placeholder shown before the digest is known
    std::optional<double> durationSeconds;
    std::optional<int> sampleRate;
    SongProcessingStatus status = SongProcessingStatus::decoding;
    std::optional<QString> guitarProxyStemPath;
    std::optional<QString> restStemPath;
    bool separationIsApproximation = true;
    std::optional<QString> errorMessage;

    // `sourcePath` and `fileHash` are always kept; an optional field cannot be cleared this way.
    Song copyWith(SongProcessingStatus newStatus, const SongChanges& changes = {}) const {
        Song next = *this;
        next.status = newStatus;
        if (changes.durationSeconds) next.durationSeconds = changes.durationSeconds;
        if (changes.errorMessage) next.errorMessage = changes.errorMessage;
        if (changes.guitarProxyStemPath) next.guitarProxyStemPath = changes.guitarProxyStemPath;
        if (changes.restStemPath) next.restStemPath = changes.restStemPath;
        if (changes.sampleRate) next.sampleRate = changes.sampleRate;
        if (changes.separationIsApproximation) next.separationIsApproximation = *changes.separationIsApproximation;
        return next;
    }

    bool operator==(const Song&) const = default;
};

}  // namespace tavrix
