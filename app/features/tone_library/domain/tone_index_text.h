#pragma once

#include "features/tone_library/domain/tone_library_item.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavrix {

// The index text written straight from the records: byte for byte what dumping
// ToneLibraryStore::indexJson with one blank of indent and invalid UTF-8 replaced gives, without
// building that document, which for a large library costs more than the rest of a change.
// Add the items in order, then take the text.
class ToneIndexText {
public:
    // `expectedBytes`: room to reserve, so a large index is not copied while it grows.
    ToneIndexText(const ToneDateTime& savedAt, std::size_t expectedBytes = 0);

    void add(const ToneLibraryItem& item);
    QByteArray finish();

private:
    void open(char bracket);
    void close(char bracket);
    void key(std::string_view name);
    void text(std::string_view value);
    void nullableText(const std::optional<std::string>& value);
    void integer(std::int64_t value);
    void real(double value);
    void nullableReal(const std::optional<double>& value);
    void boolean(bool value);
    void null();
    void texts(const std::vector<std::string>& values);
    void analysis(const ToneAnalysis& a);
    void conversion(const ToneIrConversion& c);

    QByteArray out_;
    std::vector<int> members_;  // members written so far, per open object or array
    bool finished_ = false;
};

}  // namespace tavrix
