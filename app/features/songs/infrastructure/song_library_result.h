#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace tavrix {

// A failure of the song library database: opening it, a refused insert, or SQLite's own error.
class SongDbException : public std::runtime_error {
public:
    explicit SongDbException(const std::string& message) : std::runtime_error(message) {}
};

// The outcome of one asynchronous operation: its value, or the error it raised (kept as thrown,
// so a caller can tell its kinds apart).
template <typename T>
class SongResult {
public:
    static SongResult success(T value) { return SongResult(std::move(value)); }
    static SongResult failure(std::exception_ptr error) { return SongResult(std::move(error)); }

    bool ok() const { return std::holds_alternative<T>(state_); }
    const T& value() const { return std::get<T>(state_); }
    T& value() { return std::get<T>(state_); }
    std::exception_ptr error() const { return ok() ? nullptr : std::get<std::exception_ptr>(state_); }
    // The error's text ("" on success).
    QString errorMessage() const {
        if (ok()) return {};
        try {
            std::rethrow_exception(std::get<std::exception_ptr>(state_));
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("erro desconhecido");
        }
    }

private:
    explicit SongResult(T value) : state_(std::move(value)) {}
    explicit SongResult(std::exception_ptr error) : state_(std::move(error)) {}
    std::variant<T, std::exception_ptr> state_;
};

// For operations that answer nothing.
struct SongNone {
    bool operator==(const SongNone&) const = default;
};

template <typename T>
using SongReply = std::function<void(SongResult<T>)>;
using SongDone = SongReply<SongNone>;

}  // namespace tavrix
