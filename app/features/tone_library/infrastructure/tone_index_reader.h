#pragma once

#include "features/tone_library/domain/tone_library_item.h"

#include <QString>

namespace tavrix {

// What reading an index hands out, item by item. An item is one element of "items" that is an
// object and reads as an item (ToneLibraryItem::fromRecord); any other element is an unreadable
// one. When the file turns out to hold a later "items", what was handed out for the earlier one
// is to be forgotten (`restart`), as a parsed document keeps only the last value of a key.
class ToneIndexRecords {
public:
    virtual ~ToneIndexRecords() = default;
    virtual void restart() = 0;
    virtual void item(ToneLibraryItem&& item) = 0;
    virtual void unreadable() = 0;
};

// Reads the index file at `path` without holding it: the text streams through the JSON library's
// parser a chunk at a time and each item record is built in one reused ToneRecordDoc, so reading
// a library costs the items kept rather than the file, its whole document or a document per item.
// The parsing and the reading of records as items run on a thread of their own, a few dozen items
// ahead, while `records` hears of each item, in file order, on the calling thread, which waits for
// the end of the file. Answers whether the file is an index of ours: it is a regular file (links
// followed; anything else is never opened) and reads, it is valid JSON, its top value is an object
// whose "format" is "tavrix-tone-library" and whose "items" is an array ("version" is not looked
// at). When it answers false, whatever was handed out is to be dropped.
bool readToneIndexFile(const QString& path, ToneIndexRecords& records);

}  // namespace tavrix
