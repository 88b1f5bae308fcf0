/*
 * Renames whatever holds a path to a time-stamped name beside it, trying numbered variants while
 * earlier ones are taken.
 */
#include "core/files/set_aside_file.h"

#include <QDateTime>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace tavrix {

namespace {

std::filesystem::path nativePath(const QString& path) {
#if defined(_WIN32)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

}  // namespace

QString tavrixSetAside(const QString& path) {
    const QString stem = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // The bare stem comes first, then "-2" up to "-100"; when all of them exist, nothing is moved
    // and the answer is empty.
    for (int n = 1; n <= 100; ++n) {
        const QString candidate = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        // An earlier one set aside under the same name is kept too; links are looked at themselves.
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(nativePath(candidate), error))) continue;
        // A failed rename ends the search at once: only a taken name leads to the next number.
        std::filesystem::rename(nativePath(path), nativePath(candidate), error);
        return error ? QString() : candidate;
    }
    return {};
}

}  // namespace tavrix
