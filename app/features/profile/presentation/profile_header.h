#pragma once

#include "core/state/provider_container.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QDialog;
class QLabel;
class QPushButton;

namespace tavrix {

// The file chooser of "Escolher foto ou logo"; empty for none chosen. [UI thread]
struct ProfilePhotoPicker {
    std::function<QString(QWidget* parent)> pick;
};

// The chooser the profile headers of a container use: the file dialog. Kept; a test replaces the
// member of its own container's value.
extern const Provider<ProfilePhotoPicker> profilePhotoPickerProvider;

// The round picture of the musician: the photo cropped to the circle, else the initial of the name
// ("?" for none), with a camera badge. Object name "profileAvatar".
class ProfileAvatar : public QWidget {
    Q_OBJECT
public:
    explicit ProfileAvatar(QWidget* parent = nullptr);
    void present(const QString& name, const std::optional<QString>& photoPath);
    // The letter drawn when there is no picture; empty while a photo is drawn.
    QString initial() const { return image_.isNull() ? initial_ : QString(); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString initial_;
    QPixmap image_;
};

// The profile's header: brand mark, avatar (photo options), name with a pencil (edit-name
// dialog), subtitle and the check-up status pill. Snack bar texts go out through `notice`.
class ProfileHeader : public QWidget {
    Q_OBJECT
public:
    explicit ProfileHeader(ProviderContainer& container, QWidget* parent = nullptr);

    ProfileAvatar* avatar() const { return avatar_; }
    QPushButton* nameButton() const { return name_; }
    QLabel* pill() const { return pill_; }
    QDialog* openEditName();
    QDialog* openPhotoOptions();

signals:
    void notice(const QString& text);

private:
    void retranslate();
    void pickPhoto();

    ProviderContainer& container_;
    ProviderSubscription stringsWatch_;
    ProviderSubscription nameWatch_;
    ProviderSubscription photoWatch_;
    ProviderSubscription reportWatch_;
    ProfileAvatar* avatar_ = nullptr;
    QPushButton* name_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* pill_ = nullptr;
};

}  // namespace tavrix
