/*
 * Keeps the layers above the library page in step with the controller and the window.
 * rebuildOverlays creates or drops the A/B and import panels to match the controller's sessions,
 * then hands over to placeOverlays, which sets geometry and stacking and also runs after resizes
 * and when a drag enters. The event filter turns drags over libraryPage_ into the drop frame and a
 * drop into an import, with dragging_ as the state it shares with the other two. The detail sheet
 * lives apart from these layers: openDetailSheet creates its holder and refreshSheet fills,
 * updates or empties it by the stored item id.
 */
#include "features/tone_library/presentation/tone_library_view.h"

#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_sheet.h"
#include "features/tone_library/presentation/tone_ab_panel.h"
#include "features/tone_library/presentation/tone_import_panel.h"
#include "features/tone_library/presentation/tone_item_detail.h"

#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

// The page's layers over its body: the drop target and its frame, the A/B and import panels, the
// snack bar, and the detail sheet of a narrow window.
namespace tavrix {

// Compares what is shown with what the controller holds, so repeated calls change nothing while
// the sessions stay the same. It uses controller_ unchecked, so callers must make sure it is
// alive.
void ToneLibraryView::rebuildOverlays() {
    ToneAbSession* session = controller_->abSession();
    // A panel belongs to one session, remembered in its "session" property. When compare moves
    // straight from one session to another, the old panel goes here and the next block builds the
    // new one in the same pass.
    if (abPanel_ && (!session || abPanel_->property("session").value<QObject*>() != session)) {
        abPanel_->hide();
        // Deletion is deferred because closing starts in the panel's own callback, and deleting it
        // at once could destroy it while its code is still on the stack. Hiding it and clearing
        // the pointer take effect immediately.
        abPanel_->deleteLater();
        abPanel_ = nullptr;
    }
    // The page index matters only for creating the panel; one that already exists is kept until
    // its session ends or changes.
    if (session && !abPanel_ && states_->currentIndex() == 2) {
        abPanel_ = new ToneAbPanel(session, [this] {
            if (controller_) controller_->closeCompare();
        }, libraryPage_);
        abPanel_->setProperty("session", QVariant::fromValue<QObject*>(session));
        abPanel_->show();
    }
    const bool importing = controller_->importSession().has_value();
    if (importPanel_ && !importing) {
        importPanel_->hide();
        importPanel_->deleteLater();
        importPanel_ = nullptr;
    }
    // Built once per import and then left alone, so later rebuilds during the same import keep the
    // panel and whatever it is showing.
    if (importing && !importPanel_) {
        importPanel_ = new ToneImportPanel(controller_, libraryPage_);
        // The list, the search and the detail under it leave the screen reader and the Tab chain
        // while it shows, and come back with the focus where it was.
        tavrixCoverWhileShown(libraryPage_, importPanel_);
        importPanel_->show();
    }
    // An import can begin while a drag hovers. Since drops are refused during an import, the frame
    // inviting one must go.
    if (importing && dragging_) {
        dragging_ = false;
        dropFrame_->hide();
    }
    placeOverlays();
}

// The order of the raise() calls sets the stacking: the import panel comes after its sibling, the
// A/B panel, and so covers it. With a body of 800 by 600, the drop frame gets 776 by 576 at (12,
// 12), and an A/B panel 120 high sits at y = 480.
void ToneLibraryView::placeOverlays() {
    const QRect body = libraryPage_->rect();
    dropFrame_->setGeometry(body.adjusted(12, 12, -12, -12));
    if (dragging_) dropFrame_->raise();
    if (abPanel_) {
        const int h = abPanel_->sizeHint().height();
        abPanel_->setGeometry(0, body.height() - h, body.width(), h);
        abPanel_->raise();
    }
    if (importPanel_) {
        importPanel_->setGeometry(body);
        importPanel_->raise();
    }
    // Placed in the view's coordinates, not the library page's, and sized first because the
    // centring needs its width. A 300 by 40 snack in a 1000 by 700 view lands at (350, 636).
    if (snack_->isVisible()) {
        snack_->adjustSize();
        snack_->move((width() - snack_->width()) / 2, height() - snack_->height() - 24);
        snack_->raise();
    }
}

void ToneLibraryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a changed pane count needs the full rebuild. Going from 1200 to 1100 wide drops from 3
    // panes to 2 and rebuilds; going from 1100 to 990 stays at 2 and refreshes just the bar, for
    // which compactBar() has now turned true.
    if (controller_ && controller_->library() && work_ && builtPanes_ != paneCount()) rebuild();
    else if (controller_ && controller_->library()) rebuildBar(controller_->library()->itemMap()->list());
    else if (controller_) rebuildBar(ToneItems{});
    placeOverlays();
}

bool ToneLibraryView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == libraryPage_) {
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            // Ignoring the enter event refuses the whole drag: during an import, or when it
            // carries no URLs, the frame never appears.
            if (!controller_ || controller_->importSession() || !e->mimeData()->hasUrls()) {
                e->ignore();
                return true;
            }
            e->acceptProposedAction();
            dragging_ = true;
            dropFrame_->show();
            placeOverlays();
            return true;
        }
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            // Checked again on each move, because an import may have started since the drag
            // entered.
            if (controller_ && !controller_->importSession()) e->acceptProposedAction();
            else e->ignore();
            return true;
        }
        case QEvent::DragLeave:
            dragging_ = false;
            dropFrame_->hide();
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            // Qt sends no leave event after a drop, so the drag state has to be cleared here too,
            // before any early return.
            dragging_ = false;
            dropFrame_->hide();
            if (!controller_ || controller_->importSession()) {
                e->ignore();
                return true;
            }
            QStringList paths;
            for (const QUrl& url : e->mimeData()->urls()) {
                // Only local files have a path to import. Two files dropped with a web link give
                // two paths; a web link alone is accepted but starts nothing.
                if (url.isLocalFile()) paths << url.toLocalFile();
            }
            e->acceptProposedAction();
            if (!paths.isEmpty()) controller_->startImport(paths);
            return true;
        }
        // The page can change size without the view doing so. The event is not consumed and goes
        // on to the base class.
        case QEvent::Resize: placeOverlays(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ToneLibraryView::openDetailSheet(const std::string& id) {
    if (sheet_) sheet_->close();
    sheetId_ = id;
    sheetHolder_ = new QWidget;
    sheetHolder_->setObjectName(QStringLiteral("toneDetailSheet"));
    auto* column = new QVBoxLayout(sheetHolder_);
    column->setContentsMargins(0, 0, 0, 0);
    sheetDetail_ = nullptr;
    // The close callback may run after the view is gone, so it goes through a guarded pointer
    // instead of this.
    QPointer<ToneLibraryView> self(this);
    // Over the page, not its window: the sheet's room then stops above the navigation bar.
    sheet_ = openTavrixSheet(this, sheetHolder_, 0.9, [self] {
        if (!self) return;
        self->sheetHolder_ = nullptr;
        self->sheetDetail_ = nullptr;
        self->sheetId_.clear();
    });
    // Must follow the opening, since refreshSheet returns at once while sheet_ is null.
    refreshSheet();
}

void ToneLibraryView::refreshSheet() {
    if (!sheet_ || !sheetHolder_ || !controller_) return;
    const auto library = controller_->library();
    const auto item = library ? library->byId(sheetId_) : std::nullopt;
    if (!item) {
        // Removed or closed: the sheet stays empty until the player dismisses it.
        if (sheetDetail_) {
            sheetDetail_->hide();
            sheetDetail_->deleteLater();
            sheetDetail_ = nullptr;
        }
        return;
    }
    // Named by the item it shows, as the detail's title reads.
    nameTavrixSheet(sheet_, QString::fromStdString(item->displayName));
    const bool others = hasOthersToCompare(*item);
    // An existing detail is updated in place; a new widget is made only for the first fill or
    // after the item had vanished.
    if (sheetDetail_) return sheetDetail_->setItem(*item, others);
    sheetDetail_ = new ToneItemDetail(controller_, *item, sheetHolder_, others);
    sheetHolder_->layout()->addWidget(sheetDetail_);
}

}  // namespace tavrix
