#pragma once

#include "features/tone_library/application/tone_library_controller.h"
#include "features/tone_library/domain/tone_library_item.h"

#include <QPointer>
#include <QScrollArea>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;
class QVBoxLayout;
class QWidget;

namespace tavrix {

class ToneItemMap;
class ToneKeyValue;

// Everything the library knows about one item, and what the player can do with it: rename,
// favourite, hear it in the rig, compare, read the report and the technical and author's data,
// organise it, find its files and remove it. Every action goes to the controller; the page hands
// a fresh item after each change (`setItem`). The five text fields survive those refreshes, so
// typing is never lost. Another item's id turns the detail to that item: its widgets stay and take
// the new contents, which costs far less than building them again. [UI thread]
class ToneItemDetail : public QScrollArea {
    Q_OBJECT

public:
    // `othersToCompare`: whether another item could be compared with this one, when the page knows;
    // otherwise the detail asks the controller's abCandidates.
    ToneItemDetail(ToneLibraryController* controller, ToneLibraryItem item, QWidget* parent = nullptr,
                   std::optional<bool> othersToCompare = std::nullopt);
    ~ToneItemDetail() override;

    const std::string& itemId() const { return item_.id; }
    // A newer version of the same item (the text fields keep what is being typed), or another item.
    void setItem(ToneLibraryItem item, std::optional<bool> othersToCompare = std::nullopt);

    bool renaming() const { return renaming_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* styleField() const { return style_; }
    QPlainTextEdit* notesField() const { return notes_; }
    QLineEdit* tagField() const { return newTag_; }
    QLineEdit* collectionField() const { return newCollection_; }
    void startRenaming();
    void saveName();
    // The up-to-8 library labels offered for the item: not already its own, whatever the case.
    static std::vector<std::string> suggestions(const std::vector<std::string>& own, const std::vector<std::string>& all);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // `scrollTo`: where the detail goes once refreshed; otherwise it stays where it is.
    void refresh(std::optional<int> scrollTo = std::nullopt);
    void buildFiles();
    void fillHeader();
    void fillBody();
    void fillLabels(QVBoxLayout* target, const std::vector<std::string>& own, const std::vector<std::string>& all,
                    bool tags);
    void fillFiles();
    void addLabel(bool tags);
    void askRemove();

    QPointer<ToneLibraryController> controller_;
    ToneLibraryItem item_;
    std::optional<bool> othersToCompare_;
    bool renaming_ = false;
    QWidget* content_ = nullptr;
    QVBoxLayout* header_ = nullptr;
    QWidget* nameShown_ = nullptr;
    QLabel* nameText_ = nullptr;
    QWidget* nameEdit_ = nullptr;
    QVBoxLayout* body_ = nullptr;
    QVBoxLayout* tagChips_ = nullptr;
    QVBoxLayout* collectionChips_ = nullptr;
    QVBoxLayout* files_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* style_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QLineEdit* newTag_ = nullptr;
    QLineEdit* newCollection_ = nullptr;

    // Where the item's files are: the same boxes for every item, their contents follow it.
    struct PathBox {
        QPushButton* folder = nullptr;
        QTextEdit* value = nullptr;
        QLabel* note = nullptr;
        QString path;
    };
    PathBox source_;
    PathBox stored_;
    ToneKeyValue* imported_ = nullptr;
    ToneKeyValue* size_ = nullptr;
    ToneKeyValue* sha_ = nullptr;

    // The library's labels, taken again only when its items change.
    std::shared_ptr<const ToneItemMap> labelsOf_;
    std::vector<std::string> allTags_;
    std::vector<std::string> allCollections_;
};

}  // namespace tavrix
