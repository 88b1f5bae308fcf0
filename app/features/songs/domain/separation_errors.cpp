/*
 * Rethrows a stored exception to find its type, then joins a kind label and the exception's own
 * text into one line; handlers run from specific to general, because the first match wins.
 */
#include "features/songs/domain/separation_errors.h"

#include "core/json/tavrix_json_reading.h"
#include "shared/errors.h"

#include <nlohmann/json.hpp>

namespace tavrix {

QString describeSeparationFailure(std::exception_ptr error) {
    const char* kind = "Exception";
    QString message;
    try {
        // `error` must not be null: std::rethrow_exception requires an exception to throw.
        std::rethrow_exception(error);
    } catch (const StateError& e) {
        kind = "StateError";
        message = QString::fromUtf8(e.what());
    } catch (const SeparationNotImplemented& e) {
        kind = "UnimplementedError";
        message = QString::fromUtf8(e.what());
    } catch (const nlohmann::json::parse_error& e) {
        // parse_error derives from json::exception, so its handler has to come first, or broken
        // JSON would be labelled TypeError.
        kind = "FormatException";
        message = QString::fromUtf8(e.what());
    } catch (const TavrixJsonTypeError& e) {
        kind = "TypeError";
        message = QString::fromUtf8(e.what());
    } catch (const nlohmann::json::exception& e) {
        kind = "TypeError";
        message = QString::fromUtf8(e.what());
    } catch (const SeparationFileError& e) {
        kind = "FileSystemException";
        message = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("erro desconhecido");
    }
    return QString::fromLatin1(kind) + QStringLiteral(": ") + message;
}

}  // namespace tavrix
