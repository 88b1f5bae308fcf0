#include "neural/models/model_json_parser.h"

#include <algorithm>
#include <fstream>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "neural/models/model_limits.h"

namespace VazevaReviv {
namespace {

// What the tree costs, as the JSON library builds it with the standard containers: every value is
// one slot; arrays, objects and strings own a heap block each, and every object member is a map
// node holding its key. Strings longer than the in-place buffer own a second block.
constexpr int64_t kBlockOverhead = 16;
constexpr int64_t kValueBytes = sizeof(Json);
constexpr int64_t kArrayBytes = sizeof(Json::array_t) + kBlockOverhead;
constexpr int64_t kObjectBytes = sizeof(Json::object_t) + kBlockOverhead;
constexpr int64_t kStringBytes = sizeof(Json::string_t) + kBlockOverhead;
constexpr int64_t kMemberBytes = 4 * sizeof(void*) + sizeof(Json::string_t) + kBlockOverhead;
constexpr size_t kInPlaceStringChars = 15;

int64_t heapTextBytes(const std::string& text) {
    if (text.size() <= kInPlaceStringChars) return 0;
    return static_cast<int64_t>(text.size()) + 1 + kBlockOverhead;
}

[[noreturn]] void refuseLargeFile(const std::string& size) {
    throw std::runtime_error("Model file is too large: " + size + " bytes (at most " +
                             std::to_string(kMaxModelFileBytes) + ")");
}

// Walks the parser's events without keeping any value; throws at the first limit crossed.
class LimitCountingHandler {
public:
    explicit LimitCountingHandler(size_t textBytes)
        : treeBudget_(std::min(kMaxModelJsonTreeBytesPerFileByte * static_cast<int64_t>(textBytes) +
                                   kModelJsonTreeSlackBytes,
                               kMaxModelJsonTreeBytes)) {
        levels_.reserve(static_cast<size_t>(kMaxModelJsonDepth));
    }

    bool null() { return scalar(0); }
    bool boolean(bool) { return scalar(0); }
    bool number_integer(Json::number_integer_t) { return scalar(0); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(0); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(0); }
    bool string(Json::string_t& text) { return scalar(kStringBytes + heapTextBytes(text)); }
    bool binary(Json::binary_t& bytes) { return scalar(kStringBytes + static_cast<int64_t>(bytes.size())); }

    bool start_object(std::size_t) {
        element(kObjectBytes);
        weightsKey_ = false;
        open(false);
        return true;
    }
    bool key(Json::string_t& name) {
        addTreeBytes(kMemberBytes + heapTextBytes(name));
        weightsKey_ = weightsLevel_ == 0 && name == "weights";
        return true;
    }
    bool end_object() {
        levels_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        element(kArrayBytes);
        const bool weights = weightsKey_;
        weightsKey_ = false;
        open(true);
        if (weights) {
            weightsLevel_ = levels_.size();
            weightsValues_ = 0;
        }
        return true;
    }
    bool end_array() {
        if (weightsLevel_ == levels_.size()) weightsLevel_ = 0;
        levels_.pop_back();
        return true;
    }

    // The library's own error (parse error or number overflow), raised as the tree reader would.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    struct Level {
        bool array;
        int64_t elements;
    };

    bool scalar(int64_t ownBytes) {
        if (weightsLevel_ != 0 && ++weightsValues_ > kMaxModelWeights) {
            throw std::runtime_error("Model file holds more than " + std::to_string(kMaxModelWeights) +
                                     " values in one \"weights\" list");
        }
        element(ownBytes);
        weightsKey_ = false;
        return true;
    }

    void element(int64_t ownBytes) {
        if (!levels_.empty() && levels_.back().array && ++levels_.back().elements > kMaxModelWeights) {
            throw std::runtime_error("Model file holds a JSON array of more than " +
                                     std::to_string(kMaxModelWeights) + " values");
        }
        addTreeBytes(kValueBytes + ownBytes);
    }

    void open(bool array) {
        if (static_cast<int64_t>(levels_.size()) >= kMaxModelJsonDepth) {
            throw std::runtime_error("Model file nests JSON values deeper than " + std::to_string(kMaxModelJsonDepth) +
                                     " levels");
        }
        levels_.push_back({array, 0});
    }

    void addTreeBytes(int64_t bytes) {
        treeBytes_ += bytes;
        if (treeBytes_ > treeBudget_) {
            throw std::runtime_error("Model file holds too many small JSON values: its tree would take more than " +
                                     std::to_string(treeBudget_) + " bytes");
        }
    }

    const int64_t treeBudget_;
    int64_t treeBytes_ = 0;
    std::vector<Level> levels_;
    bool weightsKey_ = false;   // the next value is the one of a "weights" key
    size_t weightsLevel_ = 0;   // depth of the open "weights" list, 0 when none is open
    int64_t weightsValues_ = 0;  // values inside it, at any depth
};

// Lets the library's stream reader read text in place.
class TextStreamBuffer : public std::streambuf {
public:
    explicit TextStreamBuffer(std::string_view text) {
        // The get area is only read.
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

std::string readBoundedText(const std::filesystem::path& path, std::uintmax_t expectedBytes) {
    std::string text;
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return text;
    text.reserve(static_cast<size_t>(expectedBytes));
    std::vector<char> chunk(64 * 1024);
    while (stream) {
        stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<size_t>(stream.gcount());
        // The size was unknown (a device or a pipe) or the file grew after it was taken.
        if (text.size() + got > static_cast<size_t>(kMaxModelFileBytes)) {
            refuseLargeFile("over " + std::to_string(kMaxModelFileBytes));
        }
        text.append(chunk.data(), got);
    }
    return text;
}

}  // namespace

void checkModelJsonText(std::string_view text) {
    LimitCountingHandler handler(text.size());
    // Not strict: like the stream reader, the first complete value ends the read.
    (void)Json::sax_parse(text.begin(), text.end(), &handler, Json::input_format_t::json, false);
}

Json parseModelJsonText(std::string_view text) {
    checkModelJsonText(text);
    TextStreamBuffer buffer(text);
    std::istream stream(&buffer);
    Json value;
    stream >> value;
    return value;
}

Json readModelJsonFile(const std::filesystem::path& path) {
    std::error_code ec;
    std::uintmax_t expectedBytes = 0;
    if (std::filesystem::is_regular_file(path, ec)) {
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec) {
            if (size > static_cast<std::uintmax_t>(kMaxModelFileBytes)) refuseLargeFile(std::to_string(size));
            expectedBytes = size;
        }
    }
    // A folder reads as empty text, which the JSON reader refuses with its parse error.
    const std::string text =
        std::filesystem::is_directory(path, ec) ? std::string() : readBoundedText(path, expectedBytes);
    return parseModelJsonText(text);
}

}  // namespace VazevaReviv
