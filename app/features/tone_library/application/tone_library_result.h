#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tavrix {

// What an operation without a value answers.
struct ToneNothing {};

// The answer of an asynchronous tone library operation: its value, or the error it failed with.
template <class T>
class ToneResult {
public:
    static ToneResult success(T value) {
        ToneResult out;
        out.value_.emplace(std::move(value));
        return out;
    }
    static ToneResult failure(std::exception_ptr error) {
        ToneResult out;
        out.error_ = std::move(error);
        return out;
    }

    bool ok() const { return value_.has_value(); }
    // The value; the error is thrown again when the operation failed.
    const T& value() const {
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }
    T& value() {
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }
    std::exception_ptr error() const { return error_; }
    // The error's text (what()), empty on success.
    std::string errorText() const {
        if (!error_) return {};
        try {
            std::rethrow_exception(error_);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown error";
        }
    }

private:
    std::optional<T> value_;
    std::exception_ptr error_;
};

// Operations answer through a callback, called once on the thread that started them.
template <class T>
using ToneReply = std::function<void(ToneResult<T>)>;

}  // namespace tavrix
