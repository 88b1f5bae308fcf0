#pragma once

#include "features/studio_deck/domain/studio_chain.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QLabel;
class QVariantAnimation;

namespace tavrix {

// The studio page's pictures beyond the modules' own: header, arrows and transport.
enum class StudioGlyph { heart, folder, disk, chevronLeft, chevronRight, chevronDown, pause, play, tune, check };

void drawStudioIcon(QPainter& painter, StudioIcon icon, const QColor& colour, const QRectF& box);
void drawStudioGlyph(QPainter& painter, StudioGlyph glyph, const QColor& colour, const QRectF& box);

// The studio's colours: accent orange for highlighted modules and active states, teal for the
// other modules, grey for what is off and for secondary text.
struct StudioColours {
    static QColor accent();
    static QColor teal();
    static QColor grey();
    static QColor card();
    static QColor moduleColour(const StudioModule& module);
};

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
    bool active_;
    int size_;
    bool round_;
};

class StudioHeader : public QWidget {
    Q_OBJECT
public:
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
    StudioPresetOption option_;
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
    QSize sizeHint() const override { return {520, heightForWidth(520)}; }
    const std::vector<StudioPresetCard*>& cards() const { return cards_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<StudioPresetCard*> cards_;
};

class StudioChainNode : public QAbstractButton {
    Q_OBJECT
public:
    StudioChainNode(const StudioModule& module, QWidget* parent = nullptr);
    QString pillText() const;
    QColor pillColour() const;
    QSize sizeHint() const override { return {520, 62}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StudioModule module_;
};

class StudioChainConnector : public QWidget {
    Q_OBJECT
public:
    explicit StudioChainConnector(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

class SignalChainStrip : public QWidget {
    Q_OBJECT
public:
    SignalChainStrip(const std::vector<StudioModule>& modules, std::function<void(const QString&)> toggle,
                     QWidget* parent = nullptr);
    const std::vector<StudioChainNode*>& nodes() const { return nodes_; }

private:
    std::vector<StudioChainNode*> nodes_;
};

// A small switch with its thumb in the module colour.
class StudioSwitch : public QAbstractButton {
    Q_OBJECT
public:
    StudioSwitch(bool on, const QColor& colour, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {46, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

class ModuleTile : public QWidget {
    Q_OBJECT
public:
    ModuleTile(const StudioModule& module, std::function<void(const QString&)> toggle, QWidget* parent = nullptr);
    StudioSwitch* moduleSwitch() const { return switch_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StudioModule module_;
    StudioSwitch* switch_ = nullptr;
};

class StudioSpotlightCard : public QAbstractButton {
    Q_OBJECT
public:
    StudioSpotlightCard(const QString& title, const QString& value, StudioIcon icon, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {520, 96}; }
    QString value() const { return value_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString value_;
    StudioIcon icon_;
};

class AmpCabSpotlight : public QWidget {
    Q_OBJECT
public:
    AmpCabSpotlight(const QString& ampName, const QString& cabinetName, std::function<void()> tap,
                    QWidget* parent = nullptr);
    StudioSpotlightCard* cabCard() const { return cab_; }

private:
    StudioSpotlightCard* cab_ = nullptr;
};

// One quick knob: a 56 × 56 dial that a vertical drag turns (120 px for the whole range).
class StudioKnob : public QWidget {
    Q_OBJECT
public:
    StudioKnob(const QString& label, double value, std::function<void(double)> changed, QWidget* parent = nullptr);
    void setValue(double value);
    double value() const { return value_; }
    QString valueText() const;
    QRect dialRect() const;
    // The value a drag of `dy` pixels (down positive) from `from` gives.
    static double dragged(double from, double dy);
    static QString shownNumber(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString label_;
    double value_;
    std::function<void(double)> changed_;
    bool dragging_ = false;
    double lastY_ = 0;
};

// The knob painter: track from 135° over 270°, the value arc, the pointer at 0.55 r.
void paintStudioKnob(QPainter& painter, const QRectF& dial, double value);

class QuickControlsPanel : public QWidget {
    Q_OBJECT
public:
    QuickControlsPanel(std::vector<std::pair<QString, double>> values, std::function<void(const QString&, double)> changed,
                       QWidget* parent = nullptr);
    double valueOf(const QString& label) const;
    StudioKnob* knob(const QString& label) const;
    static int knobWidth(int panelWidth) { return (panelWidth - 24) / 3; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {520, heightForWidth(520)}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<std::pair<QString, double>> values_;
    std::vector<StudioKnob*> knobs_;
};

}  // namespace tavrix
