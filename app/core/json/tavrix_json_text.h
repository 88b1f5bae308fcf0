#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix::json_text {

// Where the values of a JSON text lie, without building them: a list of tens of megabytes is
// checked once, in one pass far quicker than the JSON library's reader, and cut into its
// elements, each read by the library on its own only when it is needed.

// Whether `text` is one JSON value as the JSON library reads it (whitespace and a leading byte
// order mark allowed around it), checked without building it.
bool isValid(std::string_view text);

// One element of a JSON array.
struct Element {
    std::string_view text;
    // When the element is an object with an "id" member (in any spelling the JSON library reads
    // as "id"), that member's value; with several, the last, which is the one the library keeps.
    std::optional<std::string_view> id;
    // How deep its containers nest, its own included: 0 for a number, 1 for {"a":1}, 2 for [[]].
    size_t depth = 0;
};
struct Elements {
    std::vector<Element> items;
    bool spaced = false;  // whitespace between any two of the text's tokens
};
// `text` checked as isValid checks it and, when it is one JSON array (whitespace around it
// allowed), cut into its elements in the same pass; else none.
std::optional<Elements> arrayElements(std::string_view text);

// The members of `text` when it is one JSON object, as (key as its quoted JSON text, value text),
// in the text's order, else none.
using Members = std::vector<std::pair<std::string_view, std::string_view>>;
std::optional<Members> objectMembers(std::string_view text);
// The same for a text already known to be a JSON object (an element of a checked array).
Members membersOfValidObject(std::string_view text);

// What readValue tells of a JSON value, in its order, as the JSON library's event reader tells it:
// keys and texts decoded, each number of the kind the library gives it (without a fraction or an
// exponent: unsigned, or signed with a minus, and a double past 64 bits). Texts handed over live
// only during the call.
class ValueEvents {
public:
    virtual ~ValueEvents() = default;
    virtual void beginObject() = 0;
    virtual void beginArray() = 0;
    virtual void end() = 0;  // of the innermost open object or array
    virtual void key(std::string_view name) = 0;
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void integer(std::int64_t value) = 0;
    virtual void unsignedInteger(std::uint64_t value) = 0;
    virtual void real(double value) = 0;
    virtual void string(std::string_view value) = 0;
};
// Whether `text` is one JSON value as isValid checks it, telling `events` what it holds in the same
// pass; on false, what was told means nothing.
bool readValue(std::string_view text, ValueEvents& events);

// A valid value as the JSON library writes it compactly: `value` itself when it has no whitespace
// between its tokens (as the library wrote it), else the library's text, kept in `storage`.
std::string_view compactForm(std::string_view value, std::string& storage);

// The text of a valid quoted JSON key or string, decoded.
std::string decodeString(std::string_view quoted);
// The same, written to `target`, which may be the text's own first byte or any place before the
// text's opening quote (the decoded text is never longer); gives its length.
size_t decodeInto(std::string_view quoted, char* target);

// The deepest indentation appendPretty lays out. A container whose contents would stand deeper is
// written compactly instead: each level indented costs as many spaces on each of its lines, so a
// text nested thousands deep would otherwise grow with the square of its depth. The texts this
// lays out stand at most 11 deep (a song board's pedal assignment in the preset vault).
inline constexpr int kPrettyIndentLimit = 32;

// Appends `value` as the JSON library pretty-prints it with an indent of one space when it stands
// at nesting level `depth`: whitespace outside texts is dropped and put back as the library lays
// it out. For a value the library wrote compactly the result is byte for byte the library's own,
// as long as no container's contents stand deeper than kPrettyIndentLimit. The result is never
// more than kPrettyIndentLimit + 2 times the size of `value` laid out compactly.
void appendPretty(std::string& out, std::string_view value, int depth);

// Appends `utf8` as a quoted JSON string, byte for byte as the JSON library writes it (text beyond
// ASCII as it is, control characters escaped); throws as the library does on invalid UTF-8.
void appendQuoted(std::string& out, std::string_view utf8);
// The inside of that quoted string; false, `out` as it was, when `utf8` is not valid UTF-8.
bool appendEscaped(std::string& out, std::string_view utf8);

// Asks for a buffer of many megabytes, not yet written, to be backed by large pages: where the
// system hands memory out 4 KB at a time a fresh page can cost microseconds, and a 60 MB text
// then takes a quarter of a second to copy before it is read at all. Smaller buffers, and systems
// without such pages, are left as they are. [any thread]
void adviseLargeBuffer(void* data, size_t size);
// Has the pages of such a buffer, not yet written, made ready before it is filled, half of them
// on a second thread: on a virtual machine the host backs each fresh page at its first touch, and
// a file of tens of megabytes read into the buffer on one thread waits for all of it. [any thread]
void populateLargeBuffer(void* data, size_t size);

}  // namespace tavrix::json_text
