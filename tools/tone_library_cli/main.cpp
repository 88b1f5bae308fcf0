// tavrix_tone_library: the tone library service without the app, for tests and inspection.
//   tavrix_tone_library open [--root DIR]
//   tavrix_tone_library import [--root DIR] [--allow-incompatible] PATH...
//                                        (each file with its analysis' findings)
// Prints one line of compact JSON on standard output. Exit status: 0 done, 2 the library is open
// elsewhere, 1 any other failure.
#include "features/tone_library/application/tone_library.h"
#include "features/tone_library/domain/tone_library_errors.h"
#include "features/tone_library/infrastructure/tone_intelligence.h"
#include "features/tone_library/infrastructure/tone_library_store.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <clocale>
#include <cstdio>
#include <memory>

namespace {

using Json = nlohmann::ordered_json;
using namespace tavrix;

void print(const Json& line) {
    // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped.
    // Bytes that are not UTF-8, possible in a path, are replaced; the default handler would throw
    // here.
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

// Prints the failure and ends the event loop with its exit status.
void fail(const std::exception_ptr& error) {
    // Rethrowing lets the handlers choose by type. They are tried in order, so the busy one, with
    // its own status 2, stands ahead of the std::exception one, which would otherwise take a busy
    // error derived from it.
    try {
        std::rethrow_exception(error);
    } catch (const ToneLibraryBusyException& e) {
        print(Json{{"busy", true}, {"error", e.what()}});
        QCoreApplication::exit(2);
    } catch (const std::exception& e) {
        print(Json{{"error", e.what()}});
        QCoreApplication::exit(1);
    } catch (...) {
        print(Json{{"error", "unknown error"}});
        QCoreApplication::exit(1);
    }
}

const char* sourceName(ToneIndexSource source) {
    switch (source) {
        case ToneIndexSource::main: return "main";
        case ToneIndexSource::backup: return "backup";
        case ToneIndexSource::none: return "none";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new enumerator lacks a case.
    return "none";
}

const char* statusName(ToneImportStatus status) {
    switch (status) {
        case ToneImportStatus::imported: return "imported";
        case ToneImportStatus::duplicate: return "duplicate";
        case ToneImportStatus::rejected: return "rejected";
        case ToneImportStatus::failed: return "failed";
    }
    return "failed";
}

// Absent text becomes an explicit null, so the key is present in every entry.
Json textOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Closes the library, then prints `line` and ends with status 0.
void closeAndPrint(const std::shared_ptr<ToneLibrary>& library, Json line) {
    // The callback holds its own shared_ptr, which keeps the library alive until the close has
    // answered. The line is printed only after a successful close: a failed one yields just the
    // error line and its status, never both.
    library->close([library, line = std::move(line)](ToneResult<ToneNothing> closed) {
        if (!closed.ok()) {
            fail(closed.error());
            return;
        }
        print(line);
        QCoreApplication::exit(0);
    });
}

void runOpen(const QString& root) {
    ToneLibrary::open(root, toneLibraryCollaborators(), [](ToneResult<std::shared_ptr<ToneLibrary>> opened) {
        if (!opened.ok()) {
            fail(opened.error());
            return;
        }
        const auto library = opened.value();
        const ToneLibraryOpenReport& report = library->openReport();
        // The report's values are copied into the JSON before the close starts, so the closing
        // callback needs nothing from the report.
        Json line = Json::object();
        line["indexSource"] = sourceName(report.indexSource);
        line["stagingCleaned"] = report.stagingCleaned;
        line["rebuilt"] = report.rebuilt;
        line["missingCopies"] = report.missingCopies;
        line["unreadable"] = report.unreadable;
        line["items"] = library->items().size();
        closeAndPrint(library, std::move(line));
    });
}

// Runs open, preview, commit and close as nested callbacks, each started by the success of the one
// before. A failure at any stage goes to fail() and ends the chain with one error line. Each
// callback captures the library pointer to keep the library alive between stages.
void runImport(const QString& root, const QStringList& paths, bool allowIncompatible) {
    ToneLibrary::open(root, toneLibraryCollaborators(), [paths, allowIncompatible](ToneResult<std::shared_ptr<ToneLibrary>> opened) {
        if (!opened.ok()) {
            fail(opened.error());
            return;
        }
        const auto library = opened.value();
        library->preview(paths, [library, allowIncompatible](ToneResult<std::vector<ToneImportCandidate>> previewed) {
            if (!previewed.ok()) {
                fail(previewed.error());
                return;
            }
            // Holds the full preview, blocked candidates included, and is shared with the commit
            // callback, which runs after this one's locals may be gone.
            auto candidates = std::make_shared<std::vector<ToneImportCandidate>>(previewed.value());
            std::vector<ToneImportCandidate> importable;
            for (const auto& c : *candidates) {
                if (!c.blockReason()) importable.push_back(c);
            }
            // Called even when every candidate is blocked and the list is empty, so the report is
            // still built from the commit callback.
            library->commit(importable, allowIncompatible,
                            [library, candidates](ToneResult<std::vector<ToneImportOutcome>> committed) {
                                if (!committed.ok()) {
                                    fail(committed.error());
                                    return;
                                }
                                const auto& outcomes = committed.value();
                                // Index into the outcomes, which cover only the candidates that
                                // were committed. The pairing relies on one outcome per importable
                                // candidate, in the same order.
                                size_t next = 0;
                                Json list = Json::array();
                                for (const auto& c : *candidates) {
                                    Json entry = Json::object();
                                    entry["sourcePath"] = c.sourcePath;
                                    const auto reason = c.blockReason();
                                    entry["blockReason"] = textOrNull(reason);
                                    // Advances only for unblocked candidates. With A, B, C and B
                                    // blocked, A takes outcomes[0], B gets null and C takes
                                    // outcomes[1]; advancing for B as well would read past the end
                                    // at C.
                                    const ToneImportOutcome* outcome = reason ? nullptr : &outcomes[next++];
                                    entry["status"] = outcome ? Json(statusName(outcome->status)) : Json(nullptr);
                                    entry["message"] = outcome ? Json(outcome->message) : Json(nullptr);
                                    entry["id"] = outcome ? textOrNull(outcome->id) : Json(nullptr);
                                    Json findings = Json::array();
                                    for (const ToneFinding& f : c.analysis.findings) {
                                        findings.push_back(Json{{"code", f.code},
                                                                {"severity", std::string(toneName(f.severity))},
                                                                {"message", f.message},
                                                                {"guidance", textOrNull(f.guidance)}});
                                    }
                                    entry["findings"] = std::move(findings);
                                    list.push_back(std::move(entry));
                                }
                                closeAndPrint(library, Json{{"candidates", std::move(list)}});
                            });
        });
    });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Has to follow the QCoreApplication constructor, which on Unix adopts the user's locale; a
    // decimal comma from there would change how C functions read and write numbers.
    std::setlocale(LC_NUMERIC, "C");
    // The app's names, so the default root is the app's own library.
    QCoreApplication::setOrganizationName(QStringLiteral("TAVRIX"));
    QCoreApplication::setApplicationName(QStringLiteral("TAVRIX Fretdeck"));

    QStringList args = app.arguments().mid(1);
    const QString usage = QStringLiteral(
        "usage: tavrix_tone_library open [--root DIR] | import [--root DIR] [--allow-incompatible] PATH...");
    // The command has to come first: "--root DIR open" gets the usage error.
    if (args.isEmpty() || (args[0] != QStringLiteral("open") && args[0] != QStringLiteral("import"))) {
        print(Json{{"error", usage.toStdString()}});
        return 1;
    }
    const QString command = args.takeFirst();
    QString root;
    bool allowIncompatible = false;
    QStringList paths;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // The next argument is taken as the folder whatever it looks like, and a repeated --root
        // overrides the earlier one. As the last argument, --root has no value and falls through
        // to the usage error.
        if (args[i] == QStringLiteral("--root") && i + 1 < args.size()) {
            root = args[++i];
        } else if (args[i] == QStringLiteral("--allow-incompatible") && command == QStringLiteral("import")) {
            allowIncompatible = true;
        } else if (command == QStringLiteral("import") && !args[i].startsWith(QStringLiteral("--"))) {
            // A file whose name begins with "--" must be given as "./--name" to get here.
            paths << QFileInfo(args[i]).absoluteFilePath();  // the library records where a file came from
        } else {
            print(Json{{"error", usage.toStdString()}});
            return 1;
        }
    }
    if (command == QStringLiteral("import") && paths.isEmpty()) {
        print(Json{{"error", usage.toStdString()}});
        return 1;
    }
    // An empty value given to --root also selects the default.
    if (root.isEmpty()) root = ToneLibraryLocation::defaultRoot();

    if (command == QStringLiteral("open")) {
        runOpen(root);
    } else {
        runImport(root, paths, allowIncompatible);
    }
    // exit() has no effect before the event loop runs, so the callbacks must finish inside exec(),
    // which returns the status they pass.
    return app.exec();
}
