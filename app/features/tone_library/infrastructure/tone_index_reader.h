#pragma once

#include "features/tone_library/domain/tone_record.h"

#include <QString>

namespace tavrix {

// What reading an index hands out, record by record. A record is one element of "items" that is
// an object, as a document of its own that lives while it is handed over; any other element is an
// unreadable one. When the file
// turns out to hold a later "items", what was handed out for the earlier one is to be forgotten
// (`restart`), as a parsed document keeps only the last value of a key.
class ToneIndexRecords {
public:
    virtual ~ToneIndexRecords() = default;
    virtual void restart() = 0;
    virtual void record(const ToneRecordNode& object) = 0;
    virtual void unreadable() = 0;
};

// Reads the index file at `path` without holding it: the text streams through the JSON library's
// parser a chunk at a time and each item record is built in one reused ToneRecordDoc, so reading a
// library costs the records kept rather than the file, its whole document or a document per item. Answers whether the
// file is an index of ours: it exists and reads, it is valid JSON, its top value is an object whose
// "format" is "tavrix-tone-library" and whose "items" is an array ("version" is not looked at).
// When it answers false, whatever was handed out is to be dropped.
bool readToneIndexFile(const QString& path, ToneIndexRecords& records);

}  // namespace tavrix
