#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

class PreferenceStore;

// The musician's name and photo. Keeps no state: every call reads the preference store (and, for
// the photo, the file system) afresh. UI thread.
class TavrixMusicianProfileStore {
public:
    static inline const QString kNameKey = QStringLiteral("tavrix_musician_name_v1");
    static inline const QString kPhotoKey = QStringLiteral("tavrix_musician_photo_path_v1");
    static inline const QString kPhotoFolderName = QStringLiteral("tavrix_profile_photo");
    // The same in every language.
    static inline const QString kDefaultName = QStringLiteral("Guitarrista");

    // Empty arguments take the application-support folder and the system clock (milliseconds
    // since the epoch).
    explicit TavrixMusicianProfileStore(std::shared_ptr<PreferenceStore> preferences,
                                        std::function<QString()> supportFolder = {},
                                        std::function<qint64()> clockMs = {});

    QString loadName() const;
    // Trimmed; a blank name removes the key.
    void saveName(const QString& name);

    // Copies the file into the photo folder as "avatar_<ms><.ext in lower case>" and stores its
    // path; the previous photo is deleted only once the new path is stored. Empty with `error` set
    // when the source cannot be read or the copy cannot be written: nothing stored then changes.
    QString savePhoto(const QString& sourcePath, QString* error = nullptr);
    // None when no path is stored or its file has gone (the key stays).
    std::optional<QString> loadPhotoPath() const;
    void removePhoto();

    QString photoFolder() const;

private:
    std::shared_ptr<PreferenceStore> preferences() const;

    std::shared_ptr<PreferenceStore> preferences_;
    std::function<QString()> supportFolder_;
    std::function<qint64()> clockMs_;
};

}  // namespace tavrix
