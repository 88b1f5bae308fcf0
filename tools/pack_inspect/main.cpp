// tavrix_pack_inspect <file>
//
// Reads a tone pack the way the app does (tavrixReadPackFile, tavrixPackDecode) and prints exactly
// one line of compact JSON on standard output; writes nothing to disk.
//   decoded        {"ok":true,"manifest":…,"presets":{<file>:<map>,…},"resources":{<sha256>:<bytes>,…},"licenseText":…}  exit 0
//   refused        {"ok":false,"error":<message>}                                                     exit 2
//   type error     {"ok":false,"typeError":<description>}                                             exit 3
//   not readable   {"ok":false,"readError":<description>}                                             exit 4
//   wrong arguments: usage on standard error, exit 64.

#include "features/tone_pack/domain/tavrix_pack_codec.h"
#include "features/tone_pack/domain/tavrix_zip.h"
#include "features/tone_pack/infrastructure/tavrix_pack_file.h"

#include <QString>

#include <cstdio>
#include <iostream>

namespace {

using tavrix::TavrixPackJson;

// An indent of -1 keeps the JSON on one line, and the replace handler substitutes invalid UTF-8
// instead of throwing. Returning the code lets callers print and exit in one statement.
int answer(const TavrixPackJson& line, int code) {
    std::cout << line.dump(-1, ' ', false, TavrixPackJson::error_handler_t::replace) << '\n' << std::flush;
    return code;
}

// The key tells the reader which kind of failure occurred: error, readError or typeError.
TavrixPackJson failure(const char* key, const std::string& text) {
    TavrixPackJson out = TavrixPackJson::object();
    out["ok"] = false;
    out[key] = text;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrix_pack_inspect <file.tavrix>\n");
        return 64;
    }
    using namespace tavrix;
    QByteArray bytes;
    // Reading has its own try block, so a file that cannot be read answers 4 while a refused pack
    // answers 2; bytes is declared outside to stay available for decoding.
    try {
        bytes = tavrixReadPackFile(QString::fromLocal8Bit(argv[1]));
    } catch (const TavrixPackException& e) {
        return answer(failure("error", e.message()), 2);
    } catch (const TavrixPackFileError& e) {
        return answer(failure("readError", e.what()), 4);
    }
    // The whole object is built before anything is printed, so an exception caught below still
    // leaves a single line on standard output.
    try {
        const TavrixPackContent content = tavrixPackDecode(bytes);
        TavrixPackJson out = TavrixPackJson::object();
        out["ok"] = true;
        out["manifest"] = content.manifest.toJson();
        TavrixPackJson presets = TavrixPackJson::object();
        for (const auto& [file, map] : content.presets) presets[file] = map;
        out["presets"] = std::move(presets);
        TavrixPackJson resources = TavrixPackJson::object();
        // Only the byte count is reported, keyed by hash; a resource of 2048 bytes appears as
        // 2048, without its contents.
        for (const auto& [sha, data] : content.resources) resources[sha] = data.size();
        out["resources"] = std::move(resources);
        out["licenseText"] = content.licenseText;
        return answer(out, 0);
    } catch (const TavrixPackException& e) {
        return answer(failure("error", e.message()), 2);
    } catch (const TavrixZipException& e) {
        // Zip errors share the key and exit status of refused packs, so callers need not tell the
        // two apart.
        return answer(failure("error", e.message()), 2);
    } catch (const TavrixPackTypeError& e) {
        return answer(failure("typeError", e.what()), 3);
    }
}
