#pragma once

#include "features/tone_library/domain/tone_library_item.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tavrix {

// The pieces an index is read in: each element of its "items" and each other value of its top
// object, given as the exact text of one JSON value. What a piece says is what the JSON library
// makes of that text, number kinds and the last of a key given twice included: a record is checked
// and read in one pass by json_text::readValue, which takes and refuses what the library does.
// Not for the audio path. [one reading thread per reader]
class ToneIndexPieceReader {
public:
    enum class Record { item, unreadable, invalid };
    enum class Kind { invalid, object, array, string, other };

    ToneIndexPieceReader();
    ~ToneIndexPieceReader();
    ToneIndexPieceReader(const ToneIndexPieceReader&) = delete;
    ToneIndexPieceReader& operator=(const ToneIndexPieceReader&) = delete;

    // An object element of "items": an item (into `item`), a record that reads as no item, or a
    // text that is not JSON.
    Record record(const char* text, std::size_t size, std::optional<ToneLibraryItem>& item);
    // Any other piece: what kind of JSON value it is (invalid when it is none), and a text's value.
    static Kind value(const char* text, std::size_t size, std::string* string = nullptr);

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

}  // namespace tavrix
