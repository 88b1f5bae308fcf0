#pragma once

#include "core/state/provider_container.h"
#include "engine/tavrix_engine_types.h"
#include "features/settings/infrastructure/tavrix_audio_device_manager.h"
#include "l10n/tavrix_locale.h"

#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace tavrix {

class TavrixEngineBridge;
class TavrixNotice;

inline constexpr const char* kTavrixSupportEmailKey = "tavrix_support_email_v1";
inline constexpr const char* kTavrixDefaultSupportEmail = "suporte@tavrix.app";

// What the settings page reaches outside the app through; tests put stand-ins here.
struct SettingsSeams {
    std::function<qint64()> nowMs;                       // wall clock, milliseconds
    std::function<bool(const QString& folder)> openFolder;  // the shell's "open" of a folder
    std::function<bool(const QString& address)> openMail;   // a new mail to the address
    std::function<void(const QString& text)> setClipboard;
    bool pollTimer = true;  // the 80 ms poll; tests call poll() themselves
};

// The input channel where the guitar is plugged: a choice, live meters, a status line and a hint
// when the saved input is silent while another one has signal. Polls the engine every 80 ms.
class TavrixInputChannelPanel : public QWidget {
    Q_OBJECT
public:
    TavrixInputChannelPanel(ProviderContainer& container, const SettingsSeams& seams, QWidget* parent = nullptr);

    void poll();
    void choose(int channel);

    QComboBox* channelChoice() const { return choice_; }
    QString statusText() const;
    bool hintShown() const;
    QString hintText() const;
    QPushButton* useAutomaticButton() const { return useAutomatic_; }
    const std::vector<double>& displayedLevels() const { return displayed_; }
    int savedChannel() const { return saved_; }

private:
    void rebuildChoice();
    void repaintState();

    ProviderContainer& container_;
    SettingsSeams seams_;
    TavrixAudioDeviceManager manager_;
    int count_ = 0;
    int active_ = -1;
    int saved_ = -1;
    int detected_ = -1;
    qint64 detectedAtMs_ = 0;
    qint64 lastSignalMs_ = 0;
    std::vector<double> displayed_;
    QString choiceKey_;
    QComboBox* choice_ = nullptr;
    QWidget* meters_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* hintRow_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* useAutomatic_ = nullptr;
    QTimer* timer_ = nullptr;
};

// The Windows audio section: capture and render choosers (saved only; they apply at the next
// engine start), the input channel panel, the page buttons and the diagnostic panel.
class TavrixAudioDeviceSection : public QWidget {
    Q_OBJECT
public:
    TavrixAudioDeviceSection(ProviderContainer& container, const SettingsSeams& seams, TavrixNotice* notice,
                             QWidget* parent = nullptr);

    void refresh();
    QComboBox* captureChoice() const { return capture_; }
    QComboBox* renderChoice() const { return render_; }
    TavrixInputChannelPanel* inputPanel() const { return panel_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* stageDeskButton() const { return stageDesk_; }
    QPushButton* toneLibraryButton() const { return toneLibrary_; }
    QPushButton* openFolderButton() const { return openFolder_; }
    QPushButton* copyEmailButton() const { return copyEmail_; }
    QPushButton* writeEmailButton() const { return writeEmail_; }

    // The chooser entries (id, label) for a list, the sentinel and the selected id.
    static std::vector<std::pair<QString, QString>> entries(const std::vector<TavrixAudioDevice>& devices,
                                                            const QString& sentinel, const QString& selected);

private:
    void fill(QComboBox* box, const std::vector<TavrixAudioDevice>& devices, const QString& selected);
    void chosen(bool capture, int index);
    void openPlaceholder(const QString& name);
    QString supportEmail() const;

    ProviderContainer& container_;
    SettingsSeams seams_;
    TavrixNotice* notice_;
    TavrixAudioDeviceManager manager_;
    QString sentinel_;
    QWidget* loading_ = nullptr;
    QWidget* content_ = nullptr;
    QComboBox* capture_ = nullptr;
    QComboBox* render_ = nullptr;
    TavrixInputChannelPanel* panel_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* stageDesk_ = nullptr;
    QPushButton* toneLibrary_ = nullptr;
    QPushButton* openFolder_ = nullptr;
    QPushButton* copyEmail_ = nullptr;
    QPushButton* writeEmail_ = nullptr;
    QLabel* mailNote_ = nullptr;
};

// The page of "/settings": title and language in the active language, the audio section, the
// about footer. Watches the strings and the engine bridge (keeping the engine alive while shown).
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(ProviderContainer& container, SettingsSeams seams = {}, QWidget* parent = nullptr);

    QString titleText() const;
    std::shared_ptr<TavrixEngineBridge> bridge() const { return bridge_; }
    QPushButton* languageChip(TavrixLocale locale) const { return chips_.at(locale); }
    TavrixAudioDeviceSection* audioSection() const { return audio_; }
    TavrixNotice* notice() const { return notice_; }

private:
    void retranslate();

    ProviderContainer& container_;
    ProviderSubscription stringsWatch_;
    ProviderSubscription bridgeWatch_;
    std::shared_ptr<TavrixEngineBridge> bridge_;
    QLabel* title_ = nullptr;
    QLabel* languageLabel_ = nullptr;
    std::map<TavrixLocale, QPushButton*> chips_;
    TavrixAudioDeviceSection* audio_ = nullptr;
    TavrixNotice* notice_ = nullptr;
};

}  // namespace tavrix
