#include "core/json/tavrix_json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sys/mman.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tavrix::json_text {

namespace {

using Json = nlohmann::ordered_json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view text, size_t at) {
    while (at < text.size() && isSpace(text[at])) ++at;
    return at;
}

// The first byte at or after `at` that a text literal cannot take as it is: a quote, a
// backslash, a control byte or a byte of a longer UTF-8 sequence. Sixteen at a time where the
// processor can: a preference file holds one literal of tens of megabytes.
size_t skipPlain(std::string_view text, size_t at) {
    size_t i = at;
    const size_t n = text.size();
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i firstPrintable = _mm_set1_epi8(0x20);
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // As signed bytes, those from 0x80 up are negative: below 0x20 with the control bytes.
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                             _mm_cmplt_epi8(bytes, firstPrintable));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    }
    return i;
}

// The end of the text literal that opens at `at` (valid JSON).
size_t endOfString(std::string_view text, size_t at) {
    const size_t n = text.size();
    for (size_t i = at + 1; i < n;) {
        i = skipPlain(text, i);
        if (i >= n) break;
        if (text[i] == '"') return i + 1;
        i += text[i] == '\\' ? 2 : 1;
    }
    return n;
}

// The end of the value that starts at `at` (valid JSON).
size_t endOfValue(std::string_view text, size_t at) {
    const char first = text[at];
    if (first == '"') return endOfString(text, at);
    if (first == '{' || first == '[') {
        int depth = 0;
        for (size_t i = at; i < text.size();) {
            const char c = text[i];
            if (c == '"') {
                i = endOfString(text, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return text.size();
    }
    size_t i = at;
    while (i < text.size() && !isSpace(text[i]) && text[i] != ',' && text[i] != ']' && text[i] != '}') ++i;
    return i;
}

// The length of the UTF-8 sequence at `at` when it is one the JSON library takes, else 0.
size_t utf8Length(std::string_view text, size_t at) {
    const auto byte = [&text](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const auto tail = [&byte](size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
    const unsigned c = byte(at);
    if (c >= 0xC2 && c <= 0xDF) return tail(at + 1) ? 2 : 0;
    if (c == 0xE0) return byte(at + 1) >= 0xA0 && byte(at + 1) <= 0xBF && tail(at + 2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return tail(at + 1) && tail(at + 2) ? 3 : 0;
    if (c == 0xED) return byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F && tail(at + 2) ? 3 : 0;
    if (c == 0xF0) return byte(at + 1) >= 0x90 && byte(at + 1) <= 0xBF && tail(at + 2) && tail(at + 3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return tail(at + 1) && tail(at + 2) && tail(at + 3) ? 4 : 0;
    if (c == 0xF4) return byte(at + 1) >= 0x80 && byte(at + 1) <= 0x8F && tail(at + 2) && tail(at + 3) ? 4 : 0;
    return 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int hex4(std::string_view text, size_t at) {
    if (at + 4 > text.size()) return -1;
    int value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The end of the valid text literal that opens at `at`, or npos.
size_t checkString(std::string_view text, size_t at) {
    size_t i = at + 1;
    const size_t n = text.size();
    while (i < n) {
        i = skipPlain(text, i);
        if (i >= n) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"') return i + 1;
        if (c < 0x20) return std::string_view::npos;
        if (c >= 0x80) {
            const size_t length = utf8Length(text, i);
            if (length == 0) return std::string_view::npos;
            i += length;
            continue;
        }
        // An escape.
        if (i + 1 >= n) return std::string_view::npos;
        const char e = text[i + 1];
        if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
            i += 2;
            continue;
        }
        if (e != 'u') return std::string_view::npos;
        const int unit = hex4(text, i + 2);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return std::string_view::npos;
        i += 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate must be followed by a low one.
            if (i + 1 >= n || text[i] != '\\' || text[i + 1] != 'u') return std::string_view::npos;
            const int low = hex4(text, i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::string_view::npos;
            i += 6;
        }
    }
    return std::string_view::npos;
}

// The end of the valid number that starts at `at`, or npos. The JSON library also refuses a
// number too large for a double; only one that may be is read in full to tell.
size_t checkNumber(std::string_view text, size_t at) {
    const size_t n = text.size();
    const auto digit = [&text, n](size_t i) { return i < n && text[i] >= '0' && text[i] <= '9'; };
    size_t i = at;
    if (i < n && text[i] == '-') ++i;
    if (!digit(i)) return std::string_view::npos;
    const size_t integerStart = i;
    if (text[i] == '0') {
        ++i;
    } else {
        while (digit(i)) ++i;
    }
    long magnitude = static_cast<long>(i - integerStart);
    if (i < n && text[i] == '.') {
        ++i;
        if (!digit(i)) return std::string_view::npos;
        while (digit(i)) ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < n && text[i] == '-';
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digit(i)) return std::string_view::npos;
        long exponent = 0;
        while (digit(i)) {
            exponent = std::min(exponent * 10 + (text[i] - '0'), 100000L);
            ++i;
        }
        magnitude += negative ? -exponent : exponent;
    }
    if (magnitude > 300) {
        const Json value = Json::parse(text.begin() + static_cast<std::ptrdiff_t>(at),
                                       text.begin() + static_cast<std::ptrdiff_t>(i), nullptr, false);
        if (value.is_discarded()) return std::string_view::npos;
    }
    return i;
}

size_t checkLiteral(std::string_view text, size_t at, std::string_view word) {
    return text.substr(at, word.size()) == word ? at + word.size() : std::string_view::npos;
}

// What a walk over valid-so-far JSON reports; a plain check listens to none of it, and the
// compiler leaves no trace of the calls.
struct Unheard {
    void space() {}
    void key(size_t /*depth*/, std::string_view /*quoted*/) {}
    void valueStart(size_t /*depth*/, size_t /*at*/) {}
    void valueEnd(size_t /*depth*/, size_t /*at*/) {}
};

// Whether `text` is one JSON value as the JSON library reads it, telling `heard` where its keys
// and values lie; `depth` is the number of containers around them.
template <class Heard>
bool walk(std::string_view text, Heard& heard) {
    size_t i = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;  // the JSON library passes over a byte order mark
    // What each open container expects next.
    enum class Next : char { value, valueOrClose, key, keyOrClose, commaOrClose };
    std::vector<char> open;  // '{' or '['
    Next next = Next::value;
    const size_t n = text.size();
    for (;;) {
        const size_t tokenStart = skipSpace(text, i);
        if (tokenStart != i) heard.space();
        i = tokenStart;
        if (next == Next::commaOrClose && open.empty()) return i == n;
        if (i >= n) return false;
        const char c = text[i];
        switch (next) {
            case Next::key:
            case Next::keyOrClose: {
                if (c == '}' && next == Next::keyOrClose) {
                    open.pop_back();
                    ++i;
                    heard.valueEnd(open.size(), i);
                    next = Next::commaOrClose;
                    continue;
                }
                if (c != '"') return false;
                const size_t keyStart = i;
                i = checkString(text, i);
                if (i == std::string_view::npos) return false;
                heard.key(open.size(), text.substr(keyStart, i - keyStart));
                const size_t colon = skipSpace(text, i);
                if (colon != i) heard.space();
                i = colon;
                if (i >= n || text[i] != ':') return false;
                ++i;
                next = Next::value;
                continue;
            }
            case Next::commaOrClose:
                if (c == ',') {
                    ++i;
                    next = open.back() == '{' ? Next::key : Next::value;
                    continue;
                }
                if (c != (open.back() == '{' ? '}' : ']')) return false;
                open.pop_back();
                ++i;
                heard.valueEnd(open.size(), i);
                continue;
            case Next::value:
            case Next::valueOrClose:
                if (c == ']' && next == Next::valueOrClose) {
                    open.pop_back();
                    ++i;
                    heard.valueEnd(open.size(), i);
                    next = Next::commaOrClose;
                    continue;
                }
                heard.valueStart(open.size(), i);
                if (c == '{' || c == '[') {
                    open.push_back(c);
                    ++i;
                    next = c == '{' ? Next::keyOrClose : Next::valueOrClose;
                    continue;
                }
                if (c == '"') {
                    i = checkString(text, i);
                } else if (c == 't') {
                    i = checkLiteral(text, i, "true");
                } else if (c == 'f') {
                    i = checkLiteral(text, i, "false");
                } else if (c == 'n') {
                    i = checkLiteral(text, i, "null");
                } else {
                    i = checkNumber(text, i);
                }
                if (i == std::string_view::npos) return false;
                heard.valueEnd(open.size(), i);
                next = Next::commaOrClose;
                continue;
        }
    }
}

// Cuts a top-level array into its elements and finds each object element's "id" as the walk
// passes them.
struct ElementsHeard {
    std::string_view text;
    Elements out;
    bool array = false;
    size_t elementStart = 0;
    size_t elementDepth = 0;
    bool idKey = false;  // the element's member being read is an "id"
    size_t idStart = 0;
    std::optional<std::string_view> id;  // the element's last "id" so far

    void space() { out.spaced = true; }
    // Keys two deep are those of an element that is an object.
    void key(size_t depth, std::string_view quoted) {
        if (depth != 2) return;
        // A key without escapes is "id" only as written; one with them is decoded to tell.
        idKey = quoted == "\"id\"" || (quoted.find('\\') != std::string_view::npos && decodeString(quoted) == "id");
    }
    void valueStart(size_t depth, size_t at) {
        if (depth == 0) array = text[at] == '[';
        if (depth == 1) {
            elementStart = at;
            elementDepth = 0;
        }
        if (depth == 2 && idKey) idStart = at;
        if ((text[at] == '{' || text[at] == '[') && depth > elementDepth) elementDepth = depth;
    }
    void valueEnd(size_t depth, size_t at) {
        if (depth == 2 && idKey) {
            id = text.substr(idStart, at - idStart);
            idKey = false;
        } else if (depth == 1) {
            out.items.push_back(Element{text.substr(elementStart, at - elementStart), id, elementDepth});
            id.reset();
            idKey = false;
        }
    }
};

// The members of a top-level object as the walk passes them.
struct MembersHeard {
    std::string_view text;
    Members out;
    bool object = false;
    std::string_view memberKey;
    size_t valueAt = 0;

    void space() {}
    void key(size_t depth, std::string_view quoted) {
        if (depth == 1) memberKey = quoted;
    }
    void valueStart(size_t depth, size_t at) {
        if (depth == 0) object = text[at] == '{';
        if (depth == 1) valueAt = at;
    }
    void valueEnd(size_t depth, size_t at) {
        if (depth == 1 && object) out.emplace_back(memberKey, text.substr(valueAt, at - valueAt));
    }
};

// Tells a walk's values as events, each scalar once the walk has checked it.
struct EventsHeard {
    std::string_view text;
    ValueEvents& events;
    size_t scalarStart = 0;
    std::string decoded;

    // The text of a checked string literal: as it stands when it has no escape.
    std::string_view stringOf(std::string_view quoted) {
        const std::string_view body = quoted.substr(1, quoted.size() - 2);
        if (body.find('\\') == std::string_view::npos) return body;
        decoded.resize(body.size());
        decoded.resize(decodeInto(quoted, decoded.data()));
        return decoded;
    }

    void space() {}
    void key(size_t /*depth*/, std::string_view quoted) { events.key(stringOf(quoted)); }
    void valueStart(size_t /*depth*/, size_t at) {
        if (text[at] == '{') {
            events.beginObject();
        } else if (text[at] == '[') {
            events.beginArray();
        } else {
            scalarStart = at;
        }
    }
    void valueEnd(size_t /*depth*/, size_t at) {
        const char last = text[at - 1];
        if (last == '}' || last == ']') {
            events.end();
            return;
        }
        const std::string_view value = text.substr(scalarStart, at - scalarStart);
        switch (value.front()) {
            case '"': events.string(stringOf(value)); return;
            case 't': events.boolean(true); return;
            case 'f': events.boolean(false); return;
            case 'n': events.null(); return;
            default: number(value);
        }
    }
    // As the library reads one: an integer that its 64 bits cannot hold becomes a double.
    void number(std::string_view value) {
        const char* begin = value.data();
        const char* end = begin + value.size();
        if (value.find_first_of(".eE") == std::string_view::npos) {
            if (value.front() == '-') {
                std::int64_t n = 0;
                if (std::from_chars(begin, end, n).ec == std::errc()) {
                    events.integer(n);
                    return;
                }
            } else {
                std::uint64_t n = 0;
                if (std::from_chars(begin, end, n).ec == std::errc()) {
                    events.unsignedInteger(n);
                    return;
                }
            }
        }
        // Checked already to be within a double's range; one below its least rounds to zero.
        double d = 0.0;
        const auto [ptr, ec] = std::from_chars(begin, end, d);
        (void)ptr;
        if (ec == std::errc::result_out_of_range) d = value.front() == '-' ? -0.0 : 0.0;
        events.real(d);
    }
};

}  // namespace

bool isValid(std::string_view text) {
    Unheard unheard;
    return walk(text, unheard);
}

bool readValue(std::string_view text, ValueEvents& events) {
    EventsHeard heard{text, events, 0, {}};
    return walk(text, heard);
}

std::optional<Elements> arrayElements(std::string_view text) {
    ElementsHeard heard;
    heard.text = text;
    if (!walk(text, heard) || !heard.array) return std::nullopt;
    return std::move(heard.out);
}

std::string_view compactForm(std::string_view value, std::string& storage) {
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '"') {
            i = endOfString(value, i) - 1;
        } else if (isSpace(value[i])) {
            storage = Json::parse(value.begin(), value.end()).dump(-1, ' ', false, Json::error_handler_t::replace);
            return storage;
        }
    }
    return value;
}

Members membersOfValidObject(std::string_view text) {
    Members out;
    size_t at = skipSpace(text, 0);
    if (at >= text.size() || text[at] != '{') return out;
    at = skipSpace(text, at + 1);
    while (at < text.size() && text[at] == '"') {
        const size_t keyEnd = endOfString(text, at);
        const std::string_view key = text.substr(at, keyEnd - at);
        at = skipSpace(text, keyEnd);
        at = skipSpace(text, at + 1);  // the colon
        const size_t end = endOfValue(text, at);
        out.emplace_back(key, text.substr(at, end - at));
        at = skipSpace(text, end);
        if (at < text.size() && text[at] == ',') at = skipSpace(text, at + 1);
    }
    return out;
}

std::optional<Members> objectMembers(std::string_view text) {
    // Cut in the one pass that checks it: a text of tens of megabytes is walked once.
    MembersHeard heard;
    heard.text = text;
    if (!walk(text, heard) || !heard.object) return std::nullopt;
    return std::move(heard.out);
}

std::string decodeString(std::string_view quoted) {
    std::string out;
    if (quoted.size() < 2) return out;
    out.resize(quoted.size() - 2);
    out.resize(decodeInto(quoted, out.data()));
    return out;
}

size_t decodeInto(std::string_view quoted, char* target) {
    if (quoted.size() < 2) return 0;
    const std::string_view body = quoted.substr(1, quoted.size() - 2);
    // Escapes come every few characters in a list of presets: one plain loop, no search.
    char* w = target;
    const auto put = [&w](unsigned code) {
        if (code < 0x80) {
            *w++ = char(code);
        } else if (code < 0x800) {
            *w++ = char(0xC0 | (code >> 6));
            *w++ = char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *w++ = char(0xE0 | (code >> 12));
            *w++ = char(0x80 | ((code >> 6) & 0x3F));
            *w++ = char(0x80 | (code & 0x3F));
        } else {
            *w++ = char(0xF0 | (code >> 18));
            *w++ = char(0x80 | ((code >> 12) & 0x3F));
            *w++ = char(0x80 | ((code >> 6) & 0x3F));
            *w++ = char(0x80 | (code & 0x3F));
        }
    };
    const size_t n = body.size();
    for (size_t i = 0; i < n;) {
        const char c = body[i];
        if (c != '\\') {
            *w++ = c;
            ++i;
            continue;
        }
        if (i + 1 >= n) break;
        const char e = body[i + 1];
        i += 2;
        switch (e) {
            case 'b': *w++ = '\b'; break;
            case 'f': *w++ = '\f'; break;
            case 'n': *w++ = '\n'; break;
            case 'r': *w++ = '\r'; break;
            case 't': *w++ = '\t'; break;
            case 'u': {
                // Never longer than the six characters it replaces (twelve for a pair).
                unsigned code = static_cast<unsigned>(std::max(0, hex4(body, i)));
                i += 4;
                if (code >= 0xD800 && code <= 0xDBFF && i + 6 <= n) {
                    const unsigned low = static_cast<unsigned>(std::max(0, hex4(body, i + 2)));
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
                put(code);
                break;
            }
            default: *w++ = e; break;  // '"', '\\' and '/'
        }
    }
    return static_cast<size_t>(w - target);
}

namespace {

// One pass of the layout: counts the characters when `w` is null, else writes them there.
size_t layOutPretty(std::string_view value, int depth, char* w) {
    size_t count = 0;
    const auto put = [&](char c) {
        if (w) w[count] = c;
        ++count;
    };
    const auto putText = [&](std::string_view text) {
        if (w) std::memcpy(w + count, text.data(), text.size());
        count += text.size();
    };
    const auto newline = [&](int level) {
        put('\n');
        if (w) std::memset(w + count, ' ', static_cast<size_t>(level));
        count += static_cast<size_t>(level);
    };
    const size_t n = value.size();
    for (size_t i = 0; i < n;) {
        const char c = value[i];
        if (isSpace(c)) {
            ++i;
        } else if (c == '"') {
            const size_t end = endOfString(value, i);
            putText(value.substr(i, end - i));
            i = end;
        } else if (c == '{' || c == '[') {
            const size_t next = skipSpace(value, i + 1);
            if (next < n && value[next] == (c == '{' ? '}' : ']')) {
                put(c);
                put(value[next]);
                i = next + 1;
                continue;
            }
            if (depth >= kPrettyIndentLimit) {
                // Its contents would stand past the limit: the whole container goes compactly.
                const size_t end = endOfValue(value, i);
                while (i < end) {
                    if (value[i] == '"') {
                        const size_t stringEnd = endOfString(value, i);
                        putText(value.substr(i, stringEnd - i));
                        i = stringEnd;
                    } else {
                        if (!isSpace(value[i])) put(value[i]);
                        ++i;
                    }
                }
                continue;
            }
            put(c);
            newline(++depth);
            i = next;
        } else if (c == '}' || c == ']') {
            newline(--depth);
            put(c);
            ++i;
        } else if (c == ',') {
            put(',');
            newline(depth);
            i = skipSpace(value, i + 1);
        } else if (c == ':') {
            put(':');
            put(' ');
            i = skipSpace(value, i + 1);
        } else {
            size_t end = i;
            while (end < n && !isSpace(value[end]) && value[end] != ',' && value[end] != ']' && value[end] != '}' &&
                   value[end] != ':')
                ++end;
            putText(value.substr(i, end - i));
            i = end;
        }
    }
    return count;
}

}  // namespace

void appendPretty(std::string& out, std::string_view value, int depth) {
    // Counted first, so a text of tens of megabytes is laid out once into its final place.
    const size_t at = out.size();
    const size_t size = layOutPretty(value, depth, nullptr);
    if (out.capacity() < at + size) out.reserve(std::max(at + size, out.capacity() * 3 / 2));
    out.resize(at + size);
    layOutPretty(value, depth, out.data() + at);
}

namespace {

// The length of the valid UTF-8 sequence at `at` (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF), 0 when there is none.
size_t utf8SequenceAt(std::string_view text, size_t at) {
    const auto byte = [&text](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const auto tail = [&byte](size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
    const unsigned lead = byte(at);
    if (lead >= 0xC2 && lead <= 0xDF) return tail(at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned second = byte(at + 1);
        if (lead == 0xE0 && second < 0xA0) return 0;
        if (lead == 0xED && second > 0x9F) return 0;
        return tail(at + 1) && tail(at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned second = byte(at + 1);
        if (lead == 0xF0 && second < 0x90) return 0;
        if (lead == 0xF4 && second > 0x8F) return 0;
        return tail(at + 1) && tail(at + 2) && tail(at + 3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

bool appendEscaped(std::string& out, std::string_view utf8) {
    const size_t start = out.size();
    size_t plain = 0;  // where the run of bytes written as they are began
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const size_t length = utf8SequenceAt(utf8, i);
            if (length == 0) {
                out.resize(start);
                return false;
            }
            i += length;
            continue;
        }
        out.append(utf8.substr(plain, i - plain));
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
            }
        }
        plain = ++i;
    }
    out.append(utf8.substr(plain));
    return true;
}

void appendQuoted(std::string& out, std::string_view utf8) {
    out.push_back('"');
    if (!appendEscaped(out, utf8)) {
        // The library's own answer: its error, worded as it words it.
        out.pop_back();
        out += nlohmann::ordered_json(std::string(utf8)).dump();
        return;
    }
    out.push_back('"');
}

void adviseLargeBuffer(void* data, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
    if (size < 4 * kLargePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
    // Advice only: a refusal leaves the buffer as it was.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void populateLargeBuffer(void* data, size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
    if (size < 8 * kLargePage) return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
    // Apart on a large page's edge, so the halves never share one.
    const std::uintptr_t middle = (begin + (end - begin) / 2) & ~(kLargePage - 1);
    const auto populate = [](std::uintptr_t from, std::uintptr_t to) {
        // A refusal (an older system) leaves the pages to be made at their first write.
        if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    };
    std::thread other;
    try {
        other = std::thread(populate, middle, end);
    } catch (const std::system_error&) {
        populate(begin, end);
        return;
    }
    populate(begin, middle);
    other.join();
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace tavrix::json_text
