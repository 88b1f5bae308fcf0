/*
 * Runs a state machine over the bytes of a JSON object, with the state, the partial text and the
 * current key kept from one piece to the next. Punctuation and whitespace are handled in the main
 * loop. A key, value or element is gathered into one string by a tracker that only finds where it
 * ends, then is checked whole with isValid before any callback sees it.
 */
#include "core/json/tavrix_json_object_pieces.h"

#include "core/json/tavrix_json_text.h"

#include <cstddef>
#include <vector>

namespace tavrix::json_text {

namespace {

bool objectPiecesSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Follows one value's text (a key, a member's value, an element) to its end across pieces,
// without checking it: it is checked whole once it ends.
class ObjectPiecesValue {
public:
    // The caller leaves `first` unread, so take sees it again and counts the opening quote or
    // bracket itself. Any other byte counts as a scalar, even a stray comma: {"a":,} yields an
    // empty text, which isValid refuses.
    void start(char first) {
        scalar_ = first != '"' && first != '{' && first != '[';
        depth_ = 0;
        inString_ = false;
        escaped_ = false;
        ended_ = false;
    }
    bool ended() const { return ended_; }
    // Appends to `held` what of `text` from `at` belongs to the value; answers where it stopped:
    // past the value's last byte, or at the text's end while the value goes on.
    std::size_t take(std::string_view text, std::size_t at, std::string& held) {
        std::size_t i = at;
        const std::size_t n = text.size();
        if (scalar_) {
            while (i < n && !objectPiecesSpace(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
            // A scalar has no closing byte, so only a delimiter ends it: "12" at the end of one
            // piece and "3}" in the next become 123.
            ended_ = i < n;
        } else {
            for (; i < n && !ended_; ++i) {
                const char c = text[i];
                if (inString_) {
                    // Kept as a member so that a backslash ending one piece still escapes the
                    // first byte of the next.
                    if (escaped_) {
                        escaped_ = false;
                    } else if (c == '\\') {
                        escaped_ = true;
                    } else if (c == '"') {
                        inString_ = false;
                        ended_ = depth_ == 0;
                    }
                } else if (c == '"') {
                    inString_ = true;
                } else if (c == '{' || c == '[') {
                    ++depth_;
                } else if (c == '}' || c == ']') {
                    // Bracket kinds are not matched here: [1} ends at depth 0 just as [1] does,
                    // and isValid then refuses it. The loop's increment still runs, leaving `i`
                    // one past the closing byte.
                    ended_ = --depth_ == 0;
                }
            }
        }
        held.append(text.substr(at, i - at));
        return i;
    }

private:
    bool scalar_ = false;
    long depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    bool ended_ = false;
};

}  // namespace

bool readObjectInPieces(const TavrixJsonPieces& pieces, const ObjectPiecesReader& reader) {
    // What comes next; a list is the listed member's array.
    enum class Next { byteOrderMark, object, keyOrClose, key, keyText, colon, value, valueText, commaOrClose,
                      elementOrClose, element, elementText, elementCommaOrClose, end };
    static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
    Next next = Next::byteOrderMark;
    std::size_t markSeen = 0;
    std::vector<char> buffer(std::size_t(1) << 16);
    std::string held;  // the key, value or element being read
    std::string key;   // the member's quoted key
    bool keyListed = false;
    ObjectPiecesValue value;
    for (;;) {
        const std::size_t got = pieces(buffer.data(), buffer.size());
        if (got == 0) break;
        // The view points into the buffer, which the next piece overwrites; what must last is
        // copied into `held` or `key`.
        const std::string_view text(buffer.data(), got);
        std::size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            switch (next) {
                case Next::byteOrderMark:
                    // The JSON library passes over one at the very start.
                    if (markSeen < 3 && c == kByteOrderMark[markSeen]) {
                        ++markSeen;
                        ++i;
                        continue;
                    }
                    // One or two bytes of the mark followed by something else are refused.
                    // Otherwise the state changes without consuming `c`, which the object state
                    // then reads.
                    if (markSeen != 0 && markSeen != 3) return false;
                    next = Next::object;
                    continue;
                case Next::keyText:
                case Next::valueText:
                case Next::elementText: {
                    // Runs before the whitespace skip below, since spaces inside a string belong
                    // to it. If the value has not ended, `i` is at the piece's end and the outer
                    // loop fetches more.
                    i = value.take(text, i, held);
                    if (!value.ended()) continue;
                    if (!isValid(held)) return false;
                    if (next == Next::keyText) {
                        // A copy, because `held` is reused for the value. The comparison is made
                        // on the decoded key, so one spelled with escapes matches too.
                        key = held;
                        keyListed = !reader.listKey.empty() && decodeString(key) == reader.listKey;
                        next = Next::colon;
                    } else if (next == Next::valueText) {
                        if (reader.member) reader.member(key, held);
                        next = Next::commaOrClose;
                    } else {
                        if (reader.element) reader.element(held);
                        next = Next::elementCommaOrClose;
                    }
                    continue;
                }
                default:
                    break;
            }
            if (objectPiecesSpace(c)) {
                ++i;
                continue;
            }
            switch (next) {
                case Next::object:
                    if (c != '{') return false;
                    next = Next::keyOrClose;
                    break;
                case Next::keyOrClose:
                case Next::key:
                    // A close is accepted only right after the opening brace: in {"a":1,} the
                    // comma leads to the key state, where '}' is not a quote and fails.
                    if (c == '}' && next == Next::keyOrClose) {
                        next = Next::end;
                        break;
                    }
                    if (c != '"') return false;
                    held.clear();
                    value.start(c);
                    next = Next::keyText;
                    continue;
                case Next::colon:
                    if (c != ':') return false;
                    next = Next::value;
                    break;
                case Next::value:
                    // Only an array is split up; another kind of value under the listed key goes
                    // to `member` whole. An empty array gives `listStart` and no `element`.
                    if (keyListed && c == '[') {
                        if (reader.listStart) reader.listStart(key);
                        next = Next::elementOrClose;
                        break;
                    }
                    held.clear();
                    value.start(c);
                    next = Next::valueText;
                    continue;
                case Next::commaOrClose:
                    if (c == ',') {
                        next = Next::key;
                    } else if (c == '}') {
                        next = Next::end;
                    } else {
                        return false;
                    }
                    break;
                case Next::elementOrClose:
                case Next::element:
                    if (c == ']' && next == Next::elementOrClose) {
                        next = Next::commaOrClose;
                        break;
                    }
                    held.clear();
                    value.start(c);
                    next = Next::elementText;
                    continue;
                case Next::elementCommaOrClose:
                    if (c == ',') {
                        next = Next::element;
                    } else if (c == ']') {
                        next = Next::commaOrClose;
                    } else {
                        return false;
                    }
                    break;
                default:  // Next::end: only whitespace may follow the object
                    return false;
            }
            ++i;
        }
    }
    // An empty text, or one that stops early, leaves another state and gives false.
    return next == Next::end;
}

}  // namespace tavrix::json_text
