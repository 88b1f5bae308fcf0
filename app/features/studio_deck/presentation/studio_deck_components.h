/*
 * Declares the widgets around preset selection, from single icon buttons to the header, the preset
 * bar and the card grid. They take values and callbacks at construction and offer only read access
 * afterwards. The header and bar are made of icon buttons and the grid of preset cards, and a
 * card's paint depends on its fixed selection and a fading amount.
 */
#pragma once

#include "features/studio_deck/domain/studio_chain.h"
#include "features/studio_deck/presentation/studio_deck_icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QVariantAnimation;

namespace tavrix {

// A square button drawn with a glyph; dimmed and inert without an action.
class StudioIconButton : public QAbstractButton {
    Q_OBJECT
public:
    StudioIconButton(StudioGlyph glyph, const QString& name, bool active, int size, bool round, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StudioGlyph glyph_;
    // Set once in the constructor, where it also decides whether the button is enabled.
    bool active_;
    int size_;
    bool round_;
};

class StudioHeader : public QWidget {
    Q_OBJECT
public:
    // `songPresets` runs when the folder button is clicked.
    StudioHeader(const QString& presetName, std::function<void()> songPresets, QWidget* parent = nullptr);
    StudioIconButton* folderButton() const { return folder_; }

private:
    StudioIconButton* folder_ = nullptr;
};

class PresetBar : public QWidget {
    Q_OBJECT
public:
    PresetBar(const QString& name, const QString& tag, std::function<void()> previous, std::function<void()> next,
              QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class StudioSectionLabel : public QWidget {
    Q_OBJECT
public:
    explicit StudioSectionLabel(const QString& text, QWidget* parent = nullptr);
};

class StudioPresetCard : public QAbstractButton {
    Q_OBJECT
public:
    StudioPresetCard(const StudioPresetOption& option, bool selected, bool animate, QWidget* parent = nullptr);
    bool isSelectedCard() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The card's own copy, read on every paint, so the caller's list may go away after
    // construction.
    StudioPresetOption option_;
    // Has no setter; a change of selection needs new cards.
    bool selected_;
    double amount_ = 0;  // 0 plain .. 1 selected, animated
};

// Four columns, two rows, each tile 1.05 times as wide as high; takes the height of its content.
class StudioPresetGrid : public QWidget {
    Q_OBJECT
public:
    // `animate`: the selected card fades in (a new selection).
    StudioPresetGrid(const std::vector<StudioPresetOption>& options, int selected, bool animate,
                     std::function<void(int)> select, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The height comes from the same rule a layout uses, so the hint and the real shape agree.
    QSize sizeHint() const override { return {520, heightForWidth(520)}; }
    const std::vector<StudioPresetCard*>& cards() const { return cards_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // In the order of the options, eight at most; resizeEvent derives column and row from the
    // index.
    std::vector<StudioPresetCard*> cards_;
};

}  // namespace tavrix
