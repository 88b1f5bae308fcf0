/*
 * Runs the SONG page: a searchable track list and a setlist in tabs, over a transport that either
 * previews the chosen track or plays its guitar reduction. Provider watches call refreshChip,
 * refreshTracks and refreshTransport, which read the current state again. A chosen track is loaded
 * into the player first and becomes selected_ only if that succeeds; selected_ then decides the
 * highlighted row and what the transport acts on. Track rows are widgets laid over the list view,
 * made just for the rows near sight, kept by index in rowWidgets_ and reused through spareRows_.
 */
#include "features/songs/presentation/song_playback_screen.h"

#include "core/shell/tavrix_page_stack.h"
#include "design_system/tavrix_controls.h"
#include "design_system/tavrix_notice.h"
#include "design_system/tavrix_theme.h"
#include "features/songs/application/import_track_use_case.h"
#include "features/songs/application/song_library_providers.h"
#include "features/songs/application/song_playback_providers.h"
#include "features/songs/presentation/song_row_list.h"
#include "features/songs/presentation/song_setlist_tab.h"
#include "features/songs/presentation/song_shows_page.h"
#include "features/songs/presentation/song_track_list_model.h"
#include "features/songs/presentation/song_track_row.h"
#include "features/songs/presentation/song_transport_panel.h"
#include "l10n/tavrix_locale_providers.h"
#include "l10n/tavrix_strings.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tavrix {

namespace {

// A cancelled dialog returns an empty path, which becomes none here.
std::optional<QString> songPickMusicFileInDialog(QWidget* parent) {
    const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(),
                                                      QStringLiteral("(*.wav *.flac *.mp3 *.aiff *.aif *.ogg)"));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// Rethrowing is the way to get at the exception behind the pointer. `error` must not be null, so
// this is for results that have failed.
QString songFailureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("erro desconhecido");
    }
}

}  // namespace

SongPlaybackScreen::SongPlaybackScreen(ProviderContainer& container, SongPlaybackSeams seams, QWidget* parent)
    : QWidget(parent), container_(container), seams_(std::move(seams)) {
    setObjectName(QStringLiteral("tavrixPage"));
    // A seam left empty gets its default here, before anything can call it, so the rest of the
    // screen calls the seams without checking them.
    if (!seams_.pickMusicFile) seams_.pickMusicFile = songPickMusicFileInDialog;
    if (!seams_.pickDate) seams_.pickDate = pickSongDateInCalendar;
    // Kept as a function, not a date, so the day is asked for when it is needed and a screen left
    // open past midnight does not hold on to yesterday.
    if (!seams_.today) seams_.today = [] { return QDate::currentDate(); };
    const auto& palette = TavrixTheme::dark().palette();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    addSongPageHeader(this, layout, QStringLiteral("SONG"));

    showChip_ = new QPushButton(this);
    showChip_->setObjectName(QStringLiteral("songShowChip"));
    showChip_->setMinimumHeight(36);
    showChip_->setCursor(Qt::PointingHandCursor);
    showChip_->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 18px; padding: 4px 16px;"
                                            " color: %1; background: transparent; font-weight: 600; }")
                                 .arg(palette.primary.name()));
    connect(showChip_, &QPushButton::clicked, this, [this] { openShowSelector(); });
    layout->addWidget(showChip_, 0, Qt::AlignHCenter);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("songTabs"));
    tabs_->setDocumentMode(true);
    // On the bar alone: a style sheet on the tab widget put every widget of its pages, each track
    // row and its buttons too, through the style sheet's matching as it was made and drawn.
    tabs_->tabBar()->setStyleSheet(songTabBarStyle());
    // The tabs' own underline marks the page; the bar's base would run on as a loose line.
    tabs_->tabBar()->setDrawBase(false);
    tabs_->addTab(buildMusicTab(), QString::fromUtf8("MÚSICAS"));
    setlistTab_ = new SongSetlistTab(container_, [this](const LibraryTrack& track) { selectTrackForPlayback(track); }, tabs_);
    tabs_->addTab(setlistTab_, QStringLiteral("SETLIST"));
    layout->addWidget(tabs_, 1);

    transport_ = new SongTransportPanel(this);
    layout->addWidget(transport_);
    connect(transport_, &SongTransportPanel::playPressed, this, &SongPlaybackScreen::toggleNormalPlayback);
    connect(transport_, &SongTransportPanel::stopPressed, this, &SongPlaybackScreen::stopNormalPlayback);
    connect(transport_, &SongTransportPanel::reductionPressed, this, &SongPlaybackScreen::startGuitarReduction);
    connect(transport_, &SongTransportPanel::backPressed, this, &SongPlaybackScreen::leaveGuitarReduction);
    // Reads the provider again at each signal, so no connection holds on to one controller. The
    // connections below copy this small lambda, as the local one ends with the constructor.
    const auto controller = [this] { return container_.read(songPlaybackControllerProvider); };
    connect(transport_, &SongTransportPanel::intensityMoved, this,
            [controller](double intensity) { controller()->setReductionIntensity(intensity); });
    connect(transport_, &SongTransportPanel::loopPressed, this, [controller] { controller()->toggleLoop(); });
    connect(transport_, &SongTransportPanel::stemsPlayPressed, this, [this, controller] {
        auto made = controller();
        // "Pronto" shows before the stems have reached the mixer, and a press then must not escape
        // the event loop.
        try {
            // The controller's own state decides, not previewPlaying_, which belongs to the
            // preview of the normal view.
            if (made->state().isPlaying) {
                made->pause();
            } else {
                made->play();
            }
        } catch (const std::exception& e) {
            showMessage(QString::fromUtf8("Não foi possível tocar: ") + QString::fromUtf8(e.what()));
        }
    });
    connect(transport_, &SongTransportPanel::stemsStopPressed, this, [controller] { controller()->stop(); });

    notice_ = new TavrixNotice(this);
    notice_->floatAbove(transport_);

    // Watched without a callback: the preview's state reaches the screen through the callbacks
    // given to the player's load and play.
    playerWatch_ = container_.watch(libraryTrackPlayerProvider);
    controllerWatch_ = container_.watch(songPlaybackControllerProvider, [this] { refreshTransport(); });
    resultsWatch_ = container_.watch(librarySearchResultsProvider, [this] { refreshTracks(); });
    showsWatch_ = container_.watch(showsProvider, [this] { refreshChip(); });
    activeWatch_ = container_.watch(activeShowIdProvider, [this] { refreshChip(); });
    // Draws the chip, the list and the transport once from the state as it stands. This needs the
    // tabs, the transport and the notice, so it stays at the end.
    refreshChip();
    refreshTracks();
    refreshTransport();
}

SongPlaybackScreen::~SongPlaybackScreen() = default;

// Builds the first tab without a parent; addTab gives it one. The constructor has to call it
// before any refresh, as it creates the search field, the list and its model that those use.
QWidget* SongPlaybackScreen::buildMusicTab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 12, 0, 0);
    auto* searchRow = new QHBoxLayout;
    searchField_ = new QLineEdit(tab);
    searchField_->setObjectName(QStringLiteral("songSearchField"));
    searchField_->setPlaceholderText(QString::fromUtf8("Buscar música"));
    searchField_->setAccessibleName(searchField_->placeholderText());
    searchField_->setMinimumHeight(40);
    // The field takes up the query already in the provider. This comes before the connection, so
    // filling the field does not write the same text back.
    searchField_->setText(container_.read(librarySearchQueryProvider)->text());
    connect(searchField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { container_.read(librarySearchQueryProvider)->setText(text); });
    searchRow->addWidget(searchField_, 1);
    importButton_ = new QToolButton(tab);
    importButton_->setObjectName(QStringLiteral("songImportButton"));
    importButton_->setText(QStringLiteral("📂"));
    importButton_->setToolTip(QString::fromUtf8("CARREGAR MÚSICA"));
    importButton_->setAccessibleName(importButton_->toolTip());
    importButton_->setMinimumSize(40, 40);
    importButton_->setAutoRaise(true);
    importButton_->setStyleSheet(QStringLiteral("QToolButton { font-size: 20px; }"));
    connect(importButton_, &QToolButton::clicked, this, &SongPlaybackScreen::importMusic);
    searchRow->addWidget(importButton_);
    importSpinner_ = new QProgressBar(tab);
    importSpinner_->setObjectName(QStringLiteral("songImportSpinner"));
    // An empty range, 0 to 0, makes a progress bar show endless activity instead of a share done.
    importSpinner_->setRange(0, 0);
    importSpinner_->setTextVisible(false);
    importSpinner_->setFixedSize(40, 8);
    importSpinner_->setAccessibleName(QStringLiteral("Importando"));
    importSpinner_->hide();
    searchRow->addWidget(importSpinner_);
    layout->addLayout(searchRow);

    // Three pages, one showing at a time: the busy bar, the message and the list. refreshTracks
    // picks the busy bar by its index 0, so it has to stay the first one added.
    tracksStack_ = new QStackedWidget(tab);
    auto* busy = new QProgressBar(tracksStack_);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumHeight(6);
    busy->setAccessibleName(QStringLiteral("Carregando"));
    auto* busyHolder = new QWidget(tracksStack_);
    auto* busyLayout = new QVBoxLayout(busyHolder);
    busyLayout->addStretch(1);
    busyLayout->addWidget(busy);
    busyLayout->addStretch(1);
    tracksStack_->addWidget(busyHolder);
    tracksMessage_ = new QLabel(tracksStack_);
    tracksMessage_->setObjectName(QStringLiteral("songTracksMessage"));
    tracksMessage_->setAlignment(Qt::AlignCenter);
    tracksMessage_->setWordWrap(true);
    TavrixTheme::setTextRole(tracksMessage_, TavrixTextRole::bodyLarge);
    tracksStack_->addWidget(tracksMessage_);
    tracksModel_ = new SongTrackListModel(this);
    tracksList_ = new QListView(tracksStack_);
    tracksList_->setModel(tracksModel_);
    tracksList_->setObjectName(QStringLiteral("songTracksList"));
    tracksList_->setAccessibleName(QString::fromUtf8("MÚSICAS"));
    // Each track is read once, as its row with the row's actions; a row out of sight is made
    // when one of its actions is asked for.
    songReadRowsAsListItems(
        tracksList_,
        {[this](int row) { return trackRow(row); },
         [this](int row) {
             // A row that the model no longer holds gets no actions, which also keeps the index
             // below within the vector.
             const auto& tracks = tracksModel_->tracks();
             if (row < 0 || row >= static_cast<int>(tracks.size())) return QStringList();
             return QStringList{QStringLiteral("Selecionar ") + tracks[static_cast<std::size_t>(row)].title,
                                QStringLiteral("Adicionar ao Show")};
         },
         [this](int row) {
             // Scrolling brings the row into sight, and showRowsInSight then makes its widget if
             // it has none, so that trackRow has something to return.
             tracksList_->scrollTo(tracksModel_->index(row));
             showRowsInSight();
             return trackRow(row);
         }});
    tracksList_->setFrameShape(QFrame::NoFrame);
    // The list's own selection is off because the highlight follows selected_ and is drawn by the
    // row widgets.
    tracksList_->setSelectionMode(QAbstractItemView::NoSelection);
    tracksList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The view may take one item's size for all of them instead of measuring each track; this
    // holds only while the items are equally high.
    tracksList_->setUniformItemSizes(true);
    tracksList_->setSpacing(3);
    // Clear under the rows, which draw themselves; no style sheet, which every row made under it
    // would have to match again.
    tracksList_->setAutoFillBackground(false);
    tracksList_->viewport()->setAutoFillBackground(false);
    QPalette clear = tracksList_->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    tracksList_->setPalette(clear);
    // Scrolling changes which rows are in sight: new ones are made and those already there are
    // moved with their items.
    connect(tracksList_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { showRowsInSight(); });
    tracksList_->viewport()->installEventFilter(this);
    tracksStack_->addWidget(tracksList_);
    layout->addWidget(tracksStack_, 1);
    return tab;
}

// Rounds to whole seconds before splitting, so 59.6 becomes 60 and reads "1:00", not "0:60".
// Seconds are padded to two digits and minutes run past the hour: 245.4 gives "4:05" and 3725
// gives "62:05". An absent, infinite or NaN length gives "--:--".
QString SongPlaybackScreen::formatDuration(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds)) return QStringLiteral("--:--");
    const long long whole = std::llround(*seconds);
    return QString::number(whole / 60) + QStringLiteral(":") +
           QStringLiteral("%1").arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// Reads as "artist · 4:05"; with the artist absent or empty the duration stands alone, without the
// dot.
QString SongPlaybackScreen::trackDetail(const LibraryTrack& track) {
    const QString duration = formatDuration(track.durationSeconds);
    return track.artist && !track.artist->isEmpty() ? *track.artist + QStringLiteral(" · ") + duration : duration;
}

// Empty unless the message is the page showing, so a busy or filled list reports no message.
QString SongPlaybackScreen::tracksMessage() const {
    return tracksStack_->currentWidget() == tracksMessage_ ? tracksMessage_->text() : QString();
}

QStringList SongPlaybackScreen::listedTitles() const {
    QStringList titles;
    for (const LibraryTrack& track : tracksModel_->tracks()) titles << track.title;
    return titles;
}

// Null when the row has no widget at present, which is usual for rows far from sight, or when the
// widget has been deleted.
QWidget* SongPlaybackScreen::trackRow(int index) const {
    const auto found = rowWidgets_.find(index);
    return found != rowWidgets_.end() ? found->second.data() : nullptr;
}

// Watches the list's viewport for a new size or its first showing. The filter runs before the
// viewport has handled the event, so the items may still have their old places: the rows are
// placed now, and looked over again from a zero timer once the event is done. The event itself is
// passed on.
bool SongPlaybackScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tracksList_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        placeTrackRows();
        QTimer::singleShot(0, this, [this] { showRowsInSight(); });
    }
    return QWidget::eventFilter(watched, event);
}

void SongPlaybackScreen::placeTrackRows() {
    // The rows lie over the list's items, not in them: the list would delete its item widgets on
    // every change of its rows.
    for (const auto& [row, widget] : rowWidgets_) {
        // The map holds guarded pointers, so a widget that was deleted elsewhere reads as null and
        // is passed over.
        if (!widget) continue;
        // visualRect answers in the viewport's coordinates, and the rows are children of the
        // viewport, so the rectangle serves as the geometry unchanged. An index the model does not
        // have gives an empty one, and its widget is hidden.
        const QRect item = tracksList_->visualRect(tracksModel_->index(row));
        if (item.isEmpty()) {
            widget->hide();
            continue;
        }
        widget->setGeometry(item);
        widget->show();
    }
}

// Hides a row and keeps it for takeTrackRow. The caller also has to remove it from rowWidgets_, or
// the same widget would be both in use and spare.
void SongPlaybackScreen::spareTrackRow(SongTrackRow* row) {
    row->hide();
    // Enough for a tall window's rows and those kept around them; the rest go.
    constexpr std::size_t kSpareRows = 64;
    if (spareRows_.size() < kSpareRows) {
        spareRows_.emplace_back(row);
    } else {
        row->deleteLater();  // its own button may be what led here
    }
}

// Brings rowWidgets_ in line with the scroll position: finds the first and last items in sight,
// lets go of rows far outside, makes the missing ones, then places them all and sets the Tab
// order. It may be called at any time; rows that are already right keep their widgets and the
// focus in them.
void SongPlaybackScreen::showRowsInSight() {
    const auto& tracks = tracksModel_->tracks();
    if (tracks.empty()) return;
    const QRect sight = tracksList_->viewport()->rect();
    // The items stand apart by the list's spacing on every side: the item at an edge is looked
    // for across the gap, down from the top and up from the bottom, in the middle of the width.
    const auto itemNear = [&](int y, int step) {
        // With the list's spacing of 3, two items stand 6 pixels apart, so the search tries gaps
        // of 0 to 7 and is sure to cross from one item to the next. It stops at the first item
        // found and gives an invalid index when there is none.
        QModelIndex found;
        for (int gap = 0; !found.isValid() && gap <= 2 * tracksList_->spacing() + 1; ++gap) {
            found = tracksList_->indexAt(QPoint(sight.center().x(), y + step * gap));
        }
        return found;
    };
    const QModelIndex top = itemNear(sight.top(), 1);
    const int first = top.isValid() ? top.row() : 0;
    // If the bottom edge has no item, the row count is estimated at 40 pixels a row: a height of
    // 600 gives 15 rows after the first.
    const QModelIndex bottom = itemNear(sight.bottom(), -1);
    // Below the last item, or before the list has its size: as many rows as the height can show.
    const int last = bottom.isValid() ? bottom.row() : first + sight.height() / 40;
    // One row more than is in sight on each side, held within the list. With rows 5 to 12 of 20 in
    // sight, from is 4 and to is 13, and the loop below keeps widgets up to 8 rows beyond those,
    // down to 0 and up to 19.
    const int from = std::max(0, first - 1);
    const int to = std::min(last + 1, static_cast<int>(tracks.size()) - 1);
    // Rows far from sight go, so a long scroll leaves a handful of rows, not one per track passed.
    for (auto it = rowWidgets_.begin(); it != rowWidgets_.end();) {
        if (it->first >= from - 8 && it->first <= to + 8) {
            ++it;
            continue;
        }
        // Put among the spares before the entry goes; erase then gives the next entry, as the
        // iterator to the removed one is no longer valid.
        if (it->second) spareTrackRow(it->second);
        it = rowWidgets_.erase(it);
    }
    for (int row = from; row <= to; ++row) {
        if (rowWidgets_.count(row)) continue;
        SongTrackRow* made = takeTrackRow();
        // Filled before it is placed, so a reused row does not appear with the text of the track
        // it showed last.
        showTrackInRow(made, tracks[static_cast<std::size_t>(row)]);
        rowWidgets_[row] = made;
    }
    placeTrackRows();
    // Tab goes from the list through its rows in the list's order, whenever each was made, and
    // only then on to what lies below the list (the transport).
    QWidget* previous = tracksList_;
    for (const auto& [row, widget] : rowWidgets_) {
        if (!widget) continue;
        if (previous) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

// Shows the active show's name. The general label stays when no show is active, when the shows
// have no value yet, or when the active id is not among them.
void SongPlaybackScreen::refreshChip() {
    QString text = QStringLiteral("Selecionar Show");
    const auto active = container_.read(activeShowIdProvider)->state();
    const auto shows = container_.read(showsProvider);
    if (active && shows->value) {
        for (const Show& show : *shows->value) {
            if (show.id == *active) text = show.name;
        }
    }
    showChip_->setText(text);
    showChip_->setAccessibleName(text);
}

QString SongPlaybackScreen::emptyListText() const {
    // The list holds every track when the search is blank, else only the tracks found.
    const QString query = container_.read(librarySearchQueryProvider)->text().trimmed();
    if (query.isEmpty()) return QString::fromUtf8("Nenhuma música na biblioteca ainda");
    return QString::fromUtf8("Nenhuma música encontrada para \"") + query + QStringLiteral("\"");
}

void SongPlaybackScreen::refreshTracks() {
    const auto results = container_.read(librarySearchResultsProvider);
    // The order of the tests matters: value is dereferenced only once the results are neither
    // loading nor failed.
    if (results->loading() || !results->error.isEmpty() || results->value->empty()) {
        // The list is hidden: it holds no row, or a screen reader would still read them.
        dropTrackRows();
        tracksModel_->setTracks({});
        if (results->loading()) {
            tracksMessage_->clear();
            tracksStack_->setCurrentIndex(0);
        } else {
            tracksMessage_->setText(results->error.isEmpty() ? emptyListText() : QStringLiteral("Erro: ") + results->error);
            tracksStack_->setCurrentWidget(tracksMessage_);
        }
        return;
    }
    // The model is given a shared pointer that points at the vector but owns the whole results
    // object, so the tracks stay alive as long as the model uses them, without being copied.
    tracksMessage_->clear();
    // The list is shared with the results, which never change once they hold a value.
    const bool sameRows =
        tracksModel_->setTracks(std::shared_ptr<const std::vector<LibraryTrack>>(results, &*results->value));
    if (sameRows) {
        // The same tracks keep their rows, which take the new texts and highlight: the keyboard
        // stays where it was in them.
        const auto& tracks = tracksModel_->tracks();
        for (const auto& [row, widget] : rowWidgets_) {
            if (widget) showTrackInRow(widget, tracks[static_cast<std::size_t>(row)]);
        }
    } else {
        // The widgets were tied to the old list's positions, so each goes back to the spares
        // before showRowsInSight fills rows for the new tracks from the top.
        dropTrackRows();
        tracksList_->scrollToTop();
    }
    tracksStack_->setCurrentWidget(tracksList_);
    // Runs after the list has become the current page, and covers both cases: kept rows are placed
    // again, and missing ones are made.
    showRowsInSight();
}

// The widgets are kept as spares, not deleted, and the map is emptied so that no index leads to a
// row in store.
void SongPlaybackScreen::dropTrackRows() {
    for (const auto& [row, widget] : rowWidgets_) {
        if (widget) spareTrackRow(widget);
    }
    rowWidgets_.clear();
}

// Hands out a spare row if one is still alive, else makes a new one. The buttons are connected
// only when a row is made; a reused row brings its connections along, and connecting again would
// run each press twice.
SongTrackRow* SongPlaybackScreen::takeTrackRow() {
    while (!spareRows_.empty()) {
        const QPointer<SongTrackRow> spare = spareRows_.back();
        spareRows_.pop_back();
        if (spare) return spare;
    }
    // Made in place: a finished row moved under the list would have its style worked out again.
    auto* row = new SongTrackRow(tracksList_->viewport());
    // A row's buttons act on the track it shows when pressed.
    const auto trackOf = [this, row]() -> std::optional<LibraryTrack> {
        const auto& tracks = tracksModel_->tracks();
        for (const auto& [index, widget] : rowWidgets_) {
            if (widget == row && index < static_cast<int>(tracks.size())) return tracks[static_cast<std::size_t>(index)];
        }
        return std::nullopt;
    };
    connect(row->playButton(), &QToolButton::clicked, this, [this, trackOf] {
        if (const auto track = trackOf()) selectTrackForPlayback(*track);
    });
    connect(row->addButton(), &QToolButton::clicked, this, [this, trackOf] {
        if (const auto track = trackOf()) addTrackToActiveShow(*track);
    });
    return row;
}

// The highlight goes by the track's id, so two tracks with the same title are not both marked.
void SongPlaybackScreen::showTrackInRow(SongTrackRow* row, const LibraryTrack& track) const {
    row->showTrack(track.title, trackDetail(track), selected_ && selected_->id == track.id);
}

// reductionView_ chooses which of the transport's two faces is drawn. The controller's watch leads
// here in both views, and in the normal one it simply draws the preview's state again.
void SongPlaybackScreen::refreshTransport() {
    if (reductionView_) {
        transport_->showReduction(container_.read(songPlaybackControllerProvider)->state());
    } else {
        transport_->showNormal(selected_ ? std::optional<QString>(selected_->title) : std::nullopt, previewPlaying_,
                               previewError_);
    }
}

void SongPlaybackScreen::showMessage(const QString& text) { notice_->showFor(text); }

// Loads the track without playing it. The callback holds its own copy of `track`, since the
// caller's may be gone by the time the load answers. On failure the earlier selection and view
// stay as they were; on success the preview starts out stopped, without an error, in the normal
// view.
void SongPlaybackScreen::selectTrackForPlayback(const LibraryTrack& track) {
    QPointer<SongPlaybackScreen> self(this);
    container_.read(libraryTrackPlayerProvider)->load(track.localFilePath, [self, track](SongResult<SongNone> result) {
        if (!self) return;
        if (!result.ok()) {
            self->showMessage(QString::fromUtf8("Não foi possível tocar: ") + result.errorMessage());
            return;
        }
        self->selected_ = track;
        self->reductionView_ = false;
        self->previewPlaying_ = false;
        self->previewError_.clear();
        // Moves the highlight to the new track; with the same tracks listed, the rows and the
        // keyboard's place in them are kept.
        self->refreshTracks();
        self->refreshTransport();
    });
}

// Plays or pauses the preview of the selected track, loading its file first if the player holds
// another. Both ways end in `run`, which flips previewPlaying_ only after the player has done its
// part.
void SongPlaybackScreen::toggleNormalPlayback() {
    if (!selected_) return;
    auto player = container_.read(libraryTrackPlayerProvider);
    const QString path = selected_->localFilePath;
    QPointer<SongPlaybackScreen> self(this);
    // A track that plays to its end, or whose file fails as it plays, leaves the preview stopped.
    auto ended = [self, title = selected_->title](const AudioVoiceEnd& end) {
        if (!self) return;
        self->previewPlaying_ = false;
        self->previewError_ = end.failed ? SongPlaybackController::playbackFailureText(title) : QString();
        self->refreshTransport();
    };
    auto run = [self, player, ended] {
        if (!self) return;
        try {
            // Both calls may throw. The flag is changed after them, so a throw leaves it as it was
            // and the transport does not claim a playback that never began.
            if (self->previewPlaying_) {
                player->pause();
            } else {
                player->play(ended);
                self->previewError_.clear();
            }
            self->previewPlaying_ = !self->previewPlaying_;
            self->refreshTransport();
        } catch (const std::exception& e) {
            self->showMessage(QString::fromUtf8("Não foi possível tocar: ") + QString::fromUtf8(e.what()));
        }
    };
    // With the file already loaded there is nothing to wait for, and a paused track is not loaded
    // afresh, which is what lets play follow a pause directly.
    if (player->loadedPath() == path) {
        run();
        return;
    }
    player->load(path, [self, run](SongResult<SongNone> result) {
        if (!self) return;
        if (!result.ok()) {
            self->showMessage(QString::fromUtf8("Não foi possível tocar: ") + result.errorMessage());
            return;
        }
        run();
    });
}

void SongPlaybackScreen::stopNormalPlayback() {
    if (!selected_) return;
    container_.read(libraryTrackPlayerProvider)->stop();
    previewPlaying_ = false;
    refreshTransport();
}

// Turns from the preview to the reduction of the selected track. The preview's player gives up the
// shared engine before the controller begins to load and process; selected_ is kept, so that
// leaving can bring the track back.
void SongPlaybackScreen::startGuitarReduction() {
    if (!selected_) return;
    container_.read(libraryTrackPlayerProvider)->releaseSharedEngine();
    reductionView_ = true;
    previewPlaying_ = false;
    previewError_.clear();
    // "Pronto" is shown before the stems reach the mixer: play waits for them, and a stem that
    // cannot be loaded is said, or play would only answer that nothing was loaded.
    transport_->setStemsLoaded(false);
    refreshTransport();
    QPointer<SongPlaybackScreen> self(this);
    // The callback settles whether the stems can be played: setStemsLoaded was set to false above,
    // and becomes true only on a successful result.
    container_.read(songPlaybackControllerProvider)->loadAndProcess(selected_->localFilePath, [self](SongResult<SongNone> result) {
        if (!self) return;
        self->transport_->setStemsLoaded(result.ok());
        if (!result.ok()) self->showMessage(QString::fromUtf8("Não foi possível tocar: ") + result.errorMessage());
    });
}

// The view changes at once, without waiting for the load. The track is then selected again, which
// loads it back into the preview's player after startGuitarReduction released the engine.
void SongPlaybackScreen::leaveGuitarReduction() {
    reductionView_ = false;
    refreshTransport();
    if (selected_) selectTrackForPlayback(*selected_);
}

// One import at a time: importing_ turns away a second call until the callback clears it. It is
// set only after a file was picked, so a cancelled dialog leaves the button as it was.
void SongPlaybackScreen::importMusic() {
    if (importing_) return;
    const auto path = seams_.pickMusicFile(this);
    if (!path || path->isEmpty()) return;
    importing_ = true;
    importButton_->hide();
    importSpinner_->show();
    QPointer<SongPlaybackScreen> self(this);
    const QString chosenName = QFileInfo(*path).fileName();
    container_.read(importTrackUseCaseProvider)->call(*path, [self, chosenName](SongResult<ImportedTrack> result) {
        if (!self) return;
        // The button and the spinner are put back before the result is looked at, so success and
        // failure both leave the screen ready for another import.
        self->importing_ = false;
        self->importSpinner_->hide();
        self->importButton_->show();
        if (result.ok()) {
            // This refers into `result`, which lives as long as the callback;
            // selectTrackForPlayback makes its own copy for what comes later.
            const LibraryTrack& track = result.value().track;
            self->selectTrackForPlayback(track);
            // No new row appears: the player is told where their song already is.
            if (result.value().alreadyInLibrary)
                self->showMessage(self->container_.read(tavrixStringsProvider)->songAlreadyInLibrary().arg(chosenName, track.title));
            return;
        }
        try {
            // Rethrown to tell its type: an ImportTrackException has a message that is shown as it
            // stands.
            std::rethrow_exception(result.error());
        } catch (const ImportTrackException& e) {
            self->showMessage(e.message());
        } catch (...) {
        }
    });
}

// Without an active show the selector opens instead, and the track is not added afterwards: it
// takes another press once a show is active.
void SongPlaybackScreen::addTrackToActiveShow(const LibraryTrack& track) {
    const auto active = container_.read(activeShowIdProvider)->state();
    if (!active) {
        openShowSelector();
        return;
    }
    QPointer<SongPlaybackScreen> self(this);
    // Copied for the callback, as `track` is only a reference and may not outlast this call.
    const QString title = track.title;
    container_.read(setlistRepositoryProvider)->addTrackToShow(*active, track.id, [self, title](SongResult<SetlistItem> result) {
        if (!self) return;
        if (result.ok()) {
            self->showMessage(QStringLiteral("\"") + title + QStringLiteral("\" adicionada ao Show"));
        } else {
            self->showMessage(QStringLiteral("Erro ao adicionar ao Show: ") + songFailureText(result.error()));
        }
    });
}

// Hands the page the functions for picking a date and asking for today, not their results, so it
// can call them whenever it needs them. The page is returned after it has been pushed.
SongShowsPage* SongPlaybackScreen::openShowSelector() {
    auto* page = new SongShowsPage(container_, seams_.pickDate, seams_.today);
    tavrixPushPage(this, page);
    return page;
}

}  // namespace tavrix
