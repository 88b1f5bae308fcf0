#pragma once

#include "features/tone_library/application/tone_library_controller.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDialog;
class QLabel;
class QProgressBar;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tavrix {

class ToneAbPanel;
class ToneImportPanel;
class ToneItemDetail;
class ToneItemListModel;
class ToneLibrarySidebar;

// The native dialogs, replaceable by tests; an empty answer is a cancel.
struct ToneLibraryPickers {
    std::function<QStringList(QWidget* parent)> files;
    std::function<QString(QWidget* parent)> folder;
};

// The tone library page's body under its app bar: the opening and error states, the banners, the
// empty library, the panes that follow the width (sidebar, list, detail), the drop target and the
// overlays (drop frame, A/B panel, import panel). A thin view over the controller: every action
// calls it and every notification rebuilds what depends on it. [UI thread]
class ToneLibraryView : public QWidget {
    Q_OBJECT

public:
    ToneLibraryView(ToneLibraryController* controller, std::function<void()> cloneAction, ToneLibraryPickers pickers = {},
                    QWidget* parent = nullptr);
    ~ToneLibraryView() override;

    // 3 at 1180 and wider, 2 from 820, else 1 (the list alone; a row opens a sheet).
    static int paneCountFor(int width);
    int paneCount() const { return paneCountFor(width()); }
    bool compactBar() const { return width() < 1000; }
    static QString _recoveryText(const ToneLibraryOpenReport& report);

    QToolButton* backButton() const { return back_; }
    QLineEdit* searchField() const { return search_; }
    QListView* list() const { return list_; }
    ToneItemDetail* detail() const { return detail_; }
    ToneImportPanel* importPanel() const { return importPanel_; }
    ToneAbPanel* abPanel() const { return abPanel_; }
    QLabel* snack() const { return snack_; }
    bool dragging() const { return dragging_; }
    QWidget* dropTarget() const { return libraryPage_; }
    void importFiles();
    void importFolder();
    // The item's detail in a sheet over the window, as a row opens it where the list stands alone.
    void openDetailSheet(const std::string& id);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onChange();
    void rebuild();
    void rebuildBar(const ToneItems& all);
    void rebuildLibrary(const ToneItems& all);
    void rebuildDetail();
    bool hasOthersToCompare(const ToneLibraryItem& item) const;
    void rebuildOverlays();
    void placeOverlays();
    void showSnack(const QString& text);
    // What a click on the row at `index` does.
    void openRow(const QModelIndex& index);
    void showOpeningProgress(const std::optional<ToneLibraryController::OpenProgress>& progress);
    void refreshSheet();
    QWidget* buildEmpty();
    QWidget* buildWork();

    QPointer<ToneLibraryController> controller_;
    std::function<void()> cloneAction_;
    ToneLibraryPickers pickers_;
    bool dragging_ = false;
    int builtPanes_ = 0;

    QToolButton* back_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* counts_ = nullptr;
    QPushButton* importFolder_ = nullptr;
    QPushButton* importFiles_ = nullptr;
    QPushButton* clone_ = nullptr;
    QToolButton* importFolderIcon_ = nullptr;
    QToolButton* importFilesIcon_ = nullptr;
    QToolButton* more_ = nullptr;

    QStackedWidget* states_ = nullptr;
    QProgressBar* openingBar_ = nullptr;
    QLabel* openingCount_ = nullptr;
    QLabel* openError_ = nullptr;
    QWidget* libraryPage_ = nullptr;
    QVBoxLayout* libraryColumn_ = nullptr;
    bool bannersBuilt_ = false;
    QStackedWidget* emptyOrWork_ = nullptr;
    QWidget* work_ = nullptr;
    ToneLibrarySidebar* sidebar_ = nullptr;
    QWidget* chips_ = nullptr;
    QLineEdit* search_ = nullptr;
    QToolButton* sort_ = nullptr;
    QLabel* count_ = nullptr;
    QListView* list_ = nullptr;
    ToneItemListModel* model_ = nullptr;
    QLabel* nothing_ = nullptr;
    QWidget* detailPane_ = nullptr;
    QVBoxLayout* detailColumn_ = nullptr;
    QWidget* detailEmpty_ = nullptr;
    ToneItemDetail* detail_ = nullptr;

    QWidget* dropFrame_ = nullptr;
    ToneAbPanel* abPanel_ = nullptr;
    ToneImportPanel* importPanel_ = nullptr;
    QLabel* snack_ = nullptr;
    QTimer* snackTimer_ = nullptr;

    std::shared_ptr<const ToneItemMap> listedMap_;
    std::optional<ToneLibraryQuery> listedQuery_;
    QWidget* listedBuild_ = nullptr;
    QPointer<QDialog> sheet_;
    QWidget* sheetHolder_ = nullptr;
    ToneItemDetail* sheetDetail_ = nullptr;
    std::string sheetId_;
};

}  // namespace tavrix
