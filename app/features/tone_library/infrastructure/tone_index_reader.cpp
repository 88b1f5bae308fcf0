#include "features/tone_library/infrastructure/tone_index_reader.h"

#include <QFile>

#include <charconv>
#include <cmath>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace tavrix {

namespace {

constexpr qint64 kIndexChunkBytes = 256 * 1024;

// The file a chunk at a time; a read error ends the text, and is remembered.
class IndexChunks {
public:
    explicit IndexChunks(QFile& file) : file_(file), chunk_(kIndexChunkBytes, Qt::Uninitialized) { refill(); }

    const char* at = nullptr;
    const char* end = nullptr;
    bool failed = false;

    void refill() {
        const qint64 got = file_.read(chunk_.data(), kIndexChunkBytes);
        if (got < 0) failed = true;
        at = chunk_.constData();
        end = at + (got > 0 ? got : 0);
    }

private:
    QFile& file_;
    QByteArray chunk_;
};

// A strict JSON parser over the chunks, for the index: it accepts exactly the texts the JSON
// library's own parser accepts (an optional byte order mark, RFC 8259 with UTF-8 checked in
// texts, the top value alone) and hands over the same events with the same values (a number
// without fraction or exponent is an unsigned or signed integer when it fits, else a real), at a
// small part of that parser's cost per character, which over a large index is most of its
// reading. Nothing is held but the text, key or number being read.
template <class Events>
class IndexJsonParser {
public:
    IndexJsonParser(IndexChunks& in, Events& events) : in_(in), events_(events) {}

    // True when the whole input is one JSON value and every event was taken.
    bool parse() {
        if (peek() == 0xEF && !(next() == 0xEF && next() == 0xBB && next() == 0xBF)) return false;
        std::vector<char> open;  // the objects ('{') and arrays ('[') the value stands in
        for (;;) {
            // A value.
            skipBlanks();
            switch (peek()) {
                case '{':
                    next();
                    if (!events_.start_object(static_cast<std::size_t>(-1))) return false;
                    skipBlanks();
                    if (peek() == '}') {
                        next();
                        if (!events_.end_object()) return false;
                        break;
                    }
                    if (!member()) return false;
                    open.push_back('{');
                    continue;
                case '[':
                    next();
                    if (!events_.start_array(static_cast<std::size_t>(-1))) return false;
                    skipBlanks();
                    if (peek() == ']') {
                        next();
                        if (!events_.end_array()) return false;
                        break;
                    }
                    open.push_back('[');
                    continue;
                case '"':
                    next();
                    if (!string(text_) || !events_.string(text_)) return false;
                    break;
                case 't':
                    if (!literal("true") || !events_.boolean(true)) return false;
                    break;
                case 'f':
                    if (!literal("false") || !events_.boolean(false)) return false;
                    break;
                case 'n':
                    if (!literal("null") || !events_.null()) return false;
                    break;
                default:
                    if (!number()) return false;
                    break;
            }
            // After a value: the next member or element, or the end of containers.
            for (;;) {
                skipBlanks();
                if (open.empty()) return peek() == kEnd;
                const int c = next();
                if (c == ',') {
                    if (open.back() == '{' && !member()) return false;
                    break;
                }
                if (c != (open.back() == '{' ? '}' : ']')) return false;
                const bool object = open.back() == '{';
                open.pop_back();
                if (!(object ? events_.end_object() : events_.end_array())) return false;
            }
        }
    }

private:
    static constexpr int kEnd = -1;

    int peek() {
        if (in_.at == in_.end) {
            in_.refill();
            if (in_.at == in_.end) return kEnd;
        }
        return static_cast<unsigned char>(*in_.at);
    }
    int next() {
        const int c = peek();
        if (c != kEnd) ++in_.at;
        return c;
    }
    void skipBlanks() {
        for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) ++in_.at;
    }

    // A key and its colon, the value following.
    bool member() {
        skipBlanks();
        if (next() != '"' || !string(text_) || !events_.key(text_)) return false;
        skipBlanks();
        return next() == ':';
    }

    bool literal(const char* word) {
        for (const char* c = word; *c; ++c) {
            if (next() != static_cast<unsigned char>(*c)) return false;
        }
        return true;
    }

    static int hexValue(int c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // The four hex digits after "\u"; -1 when they are not.
    int codeUnit() {
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(next());
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    }
    static void appendUtf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // The rest of a text after its opening quote, unescaped.
    bool string(std::string& out) {
        out.clear();
        for (;;) {
            // The plain run in this chunk at once.
            const char* from = in_.at;
            const char* p = from;
            while (p != in_.end) {
                const auto b = static_cast<unsigned char>(*p);
                if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
                ++p;
            }
            out.append(from, static_cast<std::size_t>(p - from));
            in_.at = p;
            const int c = next();
            if (c == '"') return true;
            if (c == kEnd || c < 0x20) return false;
            if (c == '\\') {
                const int e = next();
                switch (e) {
                    case '"': out.push_back('"'); break;
                    case '\\': out.push_back('\\'); break;
                    case '/': out.push_back('/'); break;
                    case 'b': out.push_back('\b'); break;
                    case 'f': out.push_back('\f'); break;
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    case 'u': {
                        const int unit = codeUnit();
                        if (unit < 0) return false;
                        std::uint32_t code = static_cast<std::uint32_t>(unit);
                        if (unit >= 0xD800 && unit <= 0xDBFF) {
                            // A high surrogate only as the first of a pair.
                            if (next() != '\\' || next() != 'u') return false;
                            const int low = codeUnit();
                            if (low < 0xDC00 || low > 0xDFFF) return false;
                            code = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                   (static_cast<std::uint32_t>(low) - 0xDC00);
                        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                            return false;
                        }
                        appendUtf8(out, code);
                        break;
                    }
                    default: return false;
                }
                continue;
            }
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));  // DEL
                continue;
            }
            // A UTF-8 sequence, well formed as RFC 3629 has it.
            int follow = 0;
            int low = 0x80, high = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) {
                follow = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                follow = 2;
                if (c == 0xE0) low = 0xA0;
                if (c == 0xED) high = 0x9F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                follow = 3;
                if (c == 0xF0) low = 0x90;
                if (c == 0xF4) high = 0x8F;
            } else {
                return false;
            }
            out.push_back(static_cast<char>(c));
            for (int i = 0; i < follow; ++i) {
                const int b = next();
                if (b < (i == 0 ? low : 0x80) || b > (i == 0 ? high : 0xBF)) return false;
                out.push_back(static_cast<char>(b));
            }
        }
    }

    // A number: its text checked against the JSON grammar, then read as the library reads it.
    bool number() {
        std::string& digits = number_;
        digits.clear();
        const auto take = [&] { digits.push_back(static_cast<char>(next())); };
        const auto isDigit = [](int c) { return c >= '0' && c <= '9'; };
        bool integer = true;
        if (peek() == '-') take();
        if (peek() == '0') {
            take();
        } else if (peek() >= '1' && peek() <= '9') {
            while (isDigit(peek())) take();
        } else {
            return false;
        }
        if (peek() == '.') {
            integer = false;
            take();
            if (!isDigit(peek())) return false;
            while (isDigit(peek())) take();
        }
        if (peek() == 'e' || peek() == 'E') {
            integer = false;
            take();
            if (peek() == '+' || peek() == '-') take();
            if (!isDigit(peek())) return false;
            while (isDigit(peek())) take();
        }
        const char* first = digits.data();
        const char* last = first + digits.size();
        if (integer) {
            if (digits[0] == '-') {
                std::int64_t value = 0;
                const auto read = std::from_chars(first, last, value);
                if (read.ec == std::errc() && read.ptr == last) return events_.number_integer(value);
            } else {
                std::uint64_t value = 0;
                const auto read = std::from_chars(first, last, value);
                if (read.ec == std::errc() && read.ptr == last) return events_.number_unsigned(value);
            }
        }
        double value = 0.0;
        const auto read = std::from_chars(first, last, value);
        if (read.ec == std::errc::result_out_of_range) {
            // Past the range of a double: what the library's own reading, strtod, makes of it
            // (an infinity, or zero), with the decimal point it expects.
            std::string text = digits;
            const char point = *std::localeconv()->decimal_point;
            for (char& c : text) {
                if (c == '.') c = point;
            }
            value = std::strtod(text.c_str(), nullptr);
        } else if (read.ec != std::errc() || read.ptr != last) {
            return false;
        }
        // The library refuses a number too large for a double ("number overflow").
        if (!std::isfinite(value)) return false;
        return events_.number_float(value, digits);
    }

    IndexChunks& in_;
    Events& events_;
    std::string text_;
    std::string number_;
};

// The parser's events, turned into records: each element of the last "items" that is an object
// is built as a document of its own, handed over and forgotten.
class IndexEvents {
public:
    explicit IndexEvents(ToneIndexRecords& records) : records_(records) {}

    bool isIndex() const { return topObject_ && formatOk_ && itemsArray_; }

    bool null() {
        if (building()) {
            record_.null();
            return true;
        }
        return outside(false);
    }
    bool boolean(bool value) {
        if (building()) {
            record_.boolean(value);
            return true;
        }
        return outside(false);
    }
    bool number_integer(std::int64_t value) {
        if (building()) {
            record_.integer(value);
            return true;
        }
        return outside(false);
    }
    bool number_unsigned(std::uint64_t value) {
        if (building()) {
            record_.unsignedInteger(value);
            return true;
        }
        return outside(false);
    }
    bool number_float(double value, const std::string&) {
        if (building()) {
            record_.real(value);
            return true;
        }
        return outside(false);
    }
    bool string(std::string& value) {
        if (building()) {
            record_.string(value);
            return true;
        }
        return outside(value == "tavrix-tone-library");
    }

    bool start_object(std::size_t) {
        if (building()) {
            record_.beginObject();
        } else if (depth_ == 0) {
            topObject_ = true;
        } else if (inItems()) {
            record_.clear();
            record_.beginObject();
            building_ = true;
        } else if (depth_ == 1) {
            topValue(false);
        }
        ++depth_;
        return true;
    }

    bool key(std::string& name) {
        if (building()) {
            record_.key(name);
        } else if (depth_ == 1) {
            key_ = name == "format" ? TopKey::format : name == "items" ? TopKey::items : TopKey::other;
        }
        return true;
    }

    bool end_object() {
        --depth_;
        if (building() && record_.end()) {
            building_ = false;
            records_.record(record_.root());
        }
        return true;
    }

    bool start_array(std::size_t) {
        if (building()) {
            record_.beginArray();
        } else if (depth_ == 0) {
            return false;  // not an object: not an index, nothing more to read
        } else if (inItems()) {
            records_.unreadable();
        } else if (depth_ == 1) {
            topValue(true);
        }
        ++depth_;
        return true;
    }

    bool end_array() {
        --depth_;
        if (building()) {
            record_.end();
        } else if (itemsOpen_ && depth_ == 1) {
            itemsOpen_ = false;
        }
        return true;
    }

private:
    enum class TopKey { other, format, items };

    bool building() const { return building_; }
    bool inItems() const { return itemsOpen_ && depth_ == 2; }

    // A value of the top object that is an object or an array.
    void topValue(bool array) {
        if (key_ == TopKey::format) formatOk_ = false;
        if (key_ == TopKey::items) {
            records_.restart();
            itemsArray_ = array;
            itemsOpen_ = array;
        }
    }

    // A value that is neither an object nor an array, outside every record; `ourFormat` when it
    // is the format's text.
    bool outside(bool ourFormat) {
        if (depth_ == 0) return false;  // not an object: not an index, nothing more to read
        if (inItems()) {
            records_.unreadable();
        } else if (depth_ == 1) {
            if (key_ == TopKey::format) formatOk_ = ourFormat;
            if (key_ == TopKey::items) {
                records_.restart();
                itemsArray_ = false;
            }
        }
        return true;
    }

    ToneIndexRecords& records_;
    int depth_ = 0;
    bool topObject_ = false;
    TopKey key_ = TopKey::other;
    bool formatOk_ = false;
    bool itemsArray_ = false;
    bool itemsOpen_ = false;
    bool building_ = false;
    ToneRecordDoc record_;
};

}  // namespace

bool readToneIndexFile(const QString& path, ToneIndexRecords& records) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    IndexChunks chunks(file);
    IndexEvents events(records);
    const bool parsed = IndexJsonParser<IndexEvents>(chunks, events).parse();
    return parsed && !chunks.failed && events.isIndex();
}

}  // namespace tavrix
