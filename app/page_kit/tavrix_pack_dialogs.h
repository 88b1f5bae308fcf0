#pragma once

#include "features/tone_pack/application/tavrix_pack_import.h"
#include "features/tone_pack/application/tavrix_pack_ports.h"
#include "features/tone_pack/domain/tavrix_pack_import_record.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

class TavrixElidedLabel;

// The frame the pack dialogs share: a title, a scrolling body and a row of buttons, on the dark
// dialog background. Every text that came from a pack is shown as plain text.
class TavrixPackDialogFrame : public QDialog {
    Q_OBJECT
public:
    TavrixPackDialogFrame(const QString& title, int width, QWidget* parent);

    QVBoxLayout* body() const { return body_; }
    // Adds a word-wrapped plain-text line to the body; a word wider than the body (a name without
    // blanks) breaks where the line ends.
    QLabel* addLine(const QString& text, const QColor& color, bool bold = false, bool smallItalic = false);
    // Adds a button to the row, left to right; the filled one is the main action.
    QPushButton* addButton(const QString& text, bool filled, std::function<void()> clicked);
    // The body's widgets go away; the buttons stay.
    void clearBody();
    // Fits the height to the content, within the screen.
    void fitHeight();

protected:
    // Fitted again when shown: the content may have changed since it was built.
    void showEvent(QShowEvent* event) override;
    // The title on one line as `frame` with `name` in its "%1", only the name cut with "…".
    void nameHeading(const QString& frame, const QString& name);

private:
    TavrixElidedLabel* heading_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* body_ = nullptr;
    QWidget* buttons_ = nullptr;
};

enum class TavrixImportPreviewChoice { cancel, importAsPlanned, importOriginalLevel };

// The plan before anything is applied.
class TavrixImportPreview : public TavrixPackDialogFrame {
    Q_OBJECT
public:
    TavrixImportPreview(const TavrixPackImportPlan& plan, QWidget* parent);
    TavrixImportPreviewChoice choice() const { return choice_; }

private:
    TavrixImportPreviewChoice choice_ = TavrixImportPreviewChoice::cancel;
};

// What came in, with "Desfazer".
class TavrixImportResult : public TavrixPackDialogFrame {
    Q_OBJECT
public:
    TavrixImportResult(const TavrixPackImportPlan& plan, QWidget* parent);
    bool undoChosen() const { return undo_; }

private:
    bool undo_ = false;
};

// What the export dialog answers.
struct TavrixExportChoice {
    QString title;
    QString sender;
    std::map<std::string, TavrixPackRights> rights;  // by SHA-256
};

// Chooses the pack's title, the sender's name and each library file's licence.
class TavrixExportDialog : public TavrixPackDialogFrame {
    Q_OBJECT
public:
    // Runs on "Salvar arquivo" with the dialog still open, so the file dialog opens over it; false
    // (the player cancelled the file dialog) keeps the dialog open with what was typed.
    using Save = std::function<bool(QWidget* dialog, const TavrixExportChoice& choice)>;

    TavrixExportDialog(const QString& presetName, const std::vector<TavrixPackLibraryFile>& files, QWidget* parent,
                       Save save = {});
    std::optional<TavrixExportChoice> choice() const { return choice_; }

    // The licence labels, in the drop-down's order.
    static const std::vector<std::pair<TavrixPackLicense, QString>>& licenseLabels();

private:
    struct Row {
        std::string sha256;
        TavrixPackLicense license = TavrixPackLicense::unknown;
        QComboBox* combo = nullptr;
        QLabel* status = nullptr;
        QLineEdit* credit = nullptr;  // made the first time CC BY is chosen, then kept
        QWidget* box = nullptr;
    };
    void choose(Row& row, int index);

    QLineEdit* title_ = nullptr;
    QLabel* titleCount_ = nullptr;
    QLineEdit* sender_ = nullptr;
    std::vector<std::unique_ptr<Row>> rows_;
    Save save_;
    std::optional<TavrixExportChoice> choice_;
};

// The imported packs, newest first, each with "Desfazer".
class TavrixImportedPacksDialog : public TavrixPackDialogFrame {
    Q_OBJECT
public:
    using Undo = std::function<bool(const TavrixPackImportRecord&)>;
    using Records = std::function<std::vector<TavrixPackImportRecord>()>;
    TavrixImportedPacksDialog(Records records, Undo undo, QWidget* parent);
    bool undone() const { return undone_; }

private:
    void rebuild();

    Records records_;
    Undo undo_;
    bool undone_ = false;
};

}  // namespace tavrix
