#pragma once

#include "features/tone_library/application/tone_library.h"
#include "features/tone_library/application/tone_library_keeper.h"
#include "features/tone_pack/application/tavrix_pack_ports.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace tavrix {

// The tone library a pack flow works on: the app's kept one, or one owned from `open` to `close`.
// [UI thread]
class TavrixPackAppLibrary : public TavrixPackLibraryPort {
public:
    ~TavrixPackAppLibrary() override;  // closes the library when `close` was not called

    // The kept library, waiting for its opening when it is not open yet; throws its opening
    // error (ToneLibraryBusyException while another process has it open). `close` leaves it open.
    static std::unique_ptr<TavrixPackAppLibrary> open(ToneLibraryKeeper& keeper);
    // Opens a library of its own at `root` with other collaborators (tests); throws as above, and
    // ToneLibraryBusyException while the folder is open anywhere else.
    static std::unique_ptr<TavrixPackAppLibrary> open(const QString& root, ToneLibraryCollaborators collaborators);

    std::optional<TavrixPackLibraryFile> find(const std::string& sha256) override;
    bool holds(const std::string& sha256) override;
    std::string importFile(const QString& path, const std::string& displayName) override;
    void remove(const std::string& sha256) override;
    // Releases the lock of a library of its own; the object is not used afterwards.
    void close();

    ToneLibrary& library() { return *library_; }

private:
    TavrixPackAppLibrary(std::shared_ptr<ToneLibrary> library, bool owned);

    std::shared_ptr<ToneLibrary> library_;
    bool owned_ = true;
};

}  // namespace tavrix
