#pragma once

#include "features/tone_library/domain/tone_library_item.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace tavrix {

// What reading an index hands out, item by item. An item is one element of "items" that is an
// object and reads as an item (ToneLibraryItem::fromRecord); any other element is an unreadable
// one. When the file turns out to hold a later "items", what was handed out for the earlier one
// is to be forgotten (`restart`), as a parsed document keeps only the last value of a key.
class ToneIndexRecords {
public:
    virtual ~ToneIndexRecords() = default;
    virtual void restart() = 0;
    // [scanning thread] Whether the record with this text is read at all: one passed over is
    // handed out as nothing and left unchecked, so a reader after a few items skips reading the
    // rest. All are read unless a reader says otherwise.
    virtual bool wanted(const char* text, std::size_t size) {
        (void)text;
        (void)size;
        return true;
    }
    // [reading threads] Looks at an item as soon as it is read, before it is handed out: on one of
    // the threads that read records, several at once, so what it does per item (a file's status,
    // say) runs side by side. Its answer comes back with the item. An exception stops the reading
    // and reaches the caller.
    virtual std::uint8_t prepare(ToneLibraryItem& item) {
        (void)item;
        return 0;
    }
    // `note` is what prepare answered for it.
    virtual void item(ToneLibraryItem&& item, std::uint8_t note) = 0;
    virtual void unreadable() = 0;
    // How much of the file has been read, as items are handed out.
    virtual void progress(qint64 read, qint64 total) {
        (void)read;
        (void)total;
    }
};

// Reads the index file at `path` without holding it: the text is read a megabyte at a time, split
// into its records by their extent and each record read on its own (ToneIndexPieceReader) into a
// reused ToneRecordDoc, so reading a library costs the items kept rather than the file, its whole
// document or a document per item. The splitting runs on a thread of its own and the records are
// read a few dozen at a time on a few more, ahead of the calling thread, where `records` hears of
// each item, in file order; it waits for the end of the file. Answers whether the file is an index of ours: it is a regular file (links
// followed; anything else is never opened) and reads, it is valid JSON, its top value is an object
// whose "format" is "tavrix-tone-library" and whose "items" is an array ("version" is not looked
// at). When it answers false, whatever was handed out is to be dropped.
bool readToneIndexFile(const QString& path, ToneIndexRecords& records);

}  // namespace tavrix
