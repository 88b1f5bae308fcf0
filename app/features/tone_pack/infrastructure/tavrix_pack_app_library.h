#pragma once

#include "features/tone_library/application/tone_library.h"
#include "features/tone_pack/application/tavrix_pack_ports.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace tavrix {

// The tone library held open for one pack flow: owned from `open` to `close`. [UI thread]
class TavrixPackAppLibrary : public TavrixPackLibraryPort {
public:
    ~TavrixPackAppLibrary() override;  // closes the library when `close` was not called

    // Opens the library at its default root with the app's analysis for imports; throws
    // ToneLibraryBusyException while another holder has it open, and any other opening error.
    static std::unique_ptr<TavrixPackAppLibrary> open();
    // The same at another root with other collaborators (tests).
    static std::unique_ptr<TavrixPackAppLibrary> open(const QString& root, ToneLibraryCollaborators collaborators);

    std::optional<TavrixPackLibraryFile> find(const std::string& sha256) override;
    bool holds(const std::string& sha256) override;
    std::string importFile(const QString& path, const std::string& displayName) override;
    void remove(const std::string& sha256) override;
    // Releases the library's lock; the object is not used afterwards.
    void close();

    ToneLibrary& library() { return *library_; }

private:
    explicit TavrixPackAppLibrary(std::shared_ptr<ToneLibrary> library);

    std::shared_ptr<ToneLibrary> library_;
};

}  // namespace tavrix
