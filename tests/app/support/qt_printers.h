#pragma once
// How GoogleTest prints Qt's texts in a failure: as the text, quoted, where it would otherwise dump
// the bytes of every character. Every app test source includes this (the test programs force it
// in), so each one prints a QString the same way. Found by argument-dependent lookup, it lives
// beside QString and QByteArray in the global namespace.
#include <QByteArray>
#include <QString>

#include <cstdio>
#include <ostream>
#include <string_view>

namespace tavrix::testing {

// Quotes `bytes`, escaping the quote, the backslash and control bytes; other bytes (UTF-8 text)
// pass as they are unless `asciiOnly`, when they are escaped too.
inline void printQuotedBytes(std::string_view bytes, bool asciiOnly, std::ostream* out) {
    *out << '"';
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': *out << "\\\""; break;
        case '\\': *out << "\\\\"; break;
        case '\n': *out << "\\n"; break;
        case '\r': *out << "\\r"; break;
        case '\t': *out << "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7F || (asciiOnly && byte >= 0x80)) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                *out << hex;
            } else {
                *out << c;
            }
        }
    }
    *out << '"';
}

}  // namespace tavrix::testing

inline void PrintTo(const QString& text, std::ostream* out) {
    const QByteArray utf8 = text.toUtf8();
    tavrix::testing::printQuotedBytes(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), false, out);
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    tavrix::testing::printQuotedBytes(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), true, out);
}
