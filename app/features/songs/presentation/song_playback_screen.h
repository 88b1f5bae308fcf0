#pragma once

#include "core/state/provider_container.h"
#include "features/songs/domain/song_library_records.h"
#include "features/songs/presentation/song_page_parts.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

class SongSetlistTab;
class SongTrackListModel;
class SongTrackRow;
class SongShowsPage;
class SongTransportPanel;
class TavrixNotice;

// The song page's dialogs, replaced in tests.
struct SongPlaybackSeams {
    // The open-file dialog for one music file; none when cancelled.
    std::function<std::optional<QString>(QWidget* parent)> pickMusicFile;
    SongDatePicker pickDate;
    std::function<QDate()> today;
};

// "SONG": the music library with its preview and guitar reduction, the shows and the active show's
// setlist.
class SongPlaybackScreen : public QWidget {
    Q_OBJECT
public:
    explicit SongPlaybackScreen(ProviderContainer& container, SongPlaybackSeams seams = {}, QWidget* parent = nullptr);
    ~SongPlaybackScreen() override;

    // "--:--" for none; else whole minutes, ":" and two-digit seconds of the rounded length.
    static QString formatDuration(std::optional<double> seconds);
    // A track row's second line: "artist · 3:08", or the duration alone.
    static QString trackDetail(const LibraryTrack& track);

    void selectTrackForPlayback(const LibraryTrack& track);
    void toggleNormalPlayback();
    void stopNormalPlayback();
    void startGuitarReduction();
    void leaveGuitarReduction();
    void importMusic();
    void addTrackToActiveShow(const LibraryTrack& track);
    SongShowsPage* openShowSelector();

    const std::optional<LibraryTrack>& selectedTrack() const { return selected_; }
    bool previewPlaying() const { return previewPlaying_; }
    bool importing() const { return importing_; }
    bool reductionView() const { return reductionView_; }

    QTabWidget* tabs() const { return tabs_; }
    QPushButton* showChip() const { return showChip_; }
    QLineEdit* searchField() const { return searchField_; }
    QToolButton* importButton() const { return importButton_; }
    // The music tab's message in place of the list ("Erro: …", "Nenhuma música …"), or "".
    QString tracksMessage() const;
    // The listed rows' titles, in order.
    QStringList listedTitles() const;
    // The row of listed track `index`, once it has been shown.
    QWidget* trackRow(int index) const;
    SongSetlistTab* setlistTab() const { return setlistTab_; }
    SongTransportPanel* transport() const { return transport_; }
    TavrixNotice* notice() const { return notice_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshChip();
    void refreshTracks();
    // The row widgets leave the page (and the accessibility tree) at once, kept for the next rows.
    void dropTrackRows();
    void spareTrackRow(SongTrackRow* row);
    SongTrackRow* takeTrackRow();
    void showTrackInRow(SongTrackRow* row, const LibraryTrack& track) const;
    // Over their items in the list, wherever it has scrolled.
    void placeTrackRows();
    void refreshTransport();
    void showMessage(const QString& text);
    // What the music tab says when the list is empty: an empty library, or a search that found nothing.
    QString emptyListText() const;
    QWidget* buildMusicTab();
    // Rows are made only for the tracks in sight, so a long library lists at once.
    void showRowsInSight();

    ProviderContainer& container_;
    SongPlaybackSeams seams_;
    ProviderSubscription playerWatch_;
    ProviderSubscription controllerWatch_;
    ProviderSubscription resultsWatch_;
    ProviderSubscription showsWatch_;
    ProviderSubscription activeWatch_;
    ProviderSubscription queryWatch_;
    std::optional<LibraryTrack> selected_;
    bool previewPlaying_ = false;
    QString previewError_;  // why the preview stopped by itself, when its file failed
    bool importing_ = false;
    bool reductionView_ = false;
    QPushButton* showChip_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QToolButton* importButton_ = nullptr;
    QProgressBar* importSpinner_ = nullptr;
    QStackedWidget* tracksStack_ = nullptr;
    QLabel* tracksMessage_ = nullptr;
    QListView* tracksList_ = nullptr;
    SongTrackListModel* tracksModel_ = nullptr;
    std::map<int, QPointer<SongTrackRow>> rowWidgets_;  // by row: the rows shown, around the rows in sight
    std::vector<QPointer<SongTrackRow>> spareRows_;  // hidden, for the rows to come
    SongSetlistTab* setlistTab_ = nullptr;
    SongTransportPanel* transport_ = nullptr;
    TavrixNotice* notice_ = nullptr;
};

}  // namespace tavrix
