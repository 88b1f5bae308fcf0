#pragma once

#include "features/tone_library/domain/tone_library_item.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// The index text written straight from the records: byte for byte what dumping
// ToneLibraryStore::indexJson with one blank of indent and invalid UTF-8 replaced gives, without
// building that document, which for a large library costs more than the rest of a change.
// Add the items in order, then take the text.
class ToneIndexText {
public:
    // Takes a piece of the text; false stops the writing.
    using Sink = std::function<bool(const char* data, qsizetype size)>;

    // The whole text in memory, taken by finish().
    explicit ToneIndexText(const ToneDateTime& savedAt);
    // The text handed to `sink` about a megabyte at a time, so a large index is never held whole
    // (nor its memory made anew at every save); finish() hands over the rest.
    ToneIndexText(const ToneDateTime& savedAt, Sink sink);

    void add(const ToneLibraryItem& item);
    // Without a sink, the text; with one, nothing (the rest went to the sink).
    QByteArray finish();
    // Whether the sink refused a piece; what followed was not written.
    bool failed() const { return failed_; }

private:
    void begin(const ToneDateTime& savedAt);
    void spill(qsizetype atLeast);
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

    std::string out_;
    Sink sink_;
    std::vector<int> members_;  // members written so far, per open object or array
    bool finished_ = false;
    bool failed_ = false;
};

}  // namespace tavrix
