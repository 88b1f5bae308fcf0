#pragma once

#include "features/presets/domain/tavrix_factory_presets.h"
#include "features/presets/domain/tavrix_song_board.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QDialog;
class QLabel;

namespace tavrix {

class PreferenceStore;

// One row of the bank picker: icon, name, and a check-circle when it is the current bank or a
// grey chevron otherwise. A screen reader reads it as a button named by the bank.
class TavrixBankPickerRow : public QFrame {
    Q_OBJECT
public:
    TavrixBankPickerRow(bool song, const QString& name, bool selected, QWidget* parent = nullptr);
    bool isSelected() const { return selected_; }
    QString name() const;

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool selected_;
    QLabel* name_;
};

// The sheet's content: "TROCAR BANK", the factory banks, then the song boards.
class TavrixBankPickerSheet : public QWidget {
    Q_OBJECT
public:
    TavrixBankPickerSheet(const QString& currentBankId, const std::vector<TavrixFactoryBankContent>& contents,
                          const std::vector<TavrixSongBoard>& boards, QWidget* parent = nullptr);
    const std::vector<TavrixBankPickerRow*>& factoryRows() const { return factoryRows_; }
    const std::vector<TavrixBankPickerRow*>& songRows() const { return songRows_; }

signals:
    void factoryChosen(int index);
    void songChosen(int index);

private:
    std::vector<TavrixBankPickerRow*> factoryRows_;
    std::vector<TavrixBankPickerRow*> songRows_;
};

// Loads the song boards (on the next event-loop turn), then, if `page` is still there, opens the
// picker as a draggable sheet. A tap closes it first and then calls the matching callback. A
// board list that cannot be read shows no sheet. `shown` gets the sheet (tests).
void showTavrixBankPickerSheet(QWidget* page, const QString& currentBankId,
                               std::vector<TavrixFactoryBankContent> contents,
                               std::function<void(const TavrixFactoryBankContent&)> onFactory,
                               std::function<void(const TavrixSongBoard&)> onSongBoard,
                               std::shared_ptr<PreferenceStore> preferences = {},
                               std::function<void(QDialog*)> shown = {});

}  // namespace tavrix
