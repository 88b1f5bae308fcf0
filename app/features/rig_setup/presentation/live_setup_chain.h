#pragma once

#include "engine/tavrix_engine_types.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>
#include <set>
#include <vector>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tavrix {

// The on switch of the editor's cards and rows: the thumb in the accent colour on a tinted track
// when on, grey on a dark track when off. Its accessible name is the card's or row's label.
class LiveSetupSwitch : public QAbstractButton {
    Q_OBJECT
public:
    LiveSetupSwitch(const QString& name, const QColor& accent, QWidget* parent = nullptr);
    // Shows `on` without emitting.
    void setOn(bool on);
    QSize sizeHint() const override { return {48, 28}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor accent_;
};

// One chip of the chain strip: brighter with a white label when its node is on, dark with a grey
// label when off; a white outline while its card is open, else blue (on) or dark grey (off).
class LiveSetupChip : public QWidget {
    Q_OBJECT
public:
    LiveSetupChip(int nodeValue, const QString& label, bool draggable, QWidget* parent = nullptr);

    int nodeValue() const { return node_; }
    const QString& label() const { return label_; }
    bool isDraggable() const { return draggable_; }
    bool isLit() const { return on_; }
    bool isOpen() const { return open_; }
    void present(bool on, bool open);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int node_;
    QString label_;
    bool draggable_;
    bool on_ = false;
    bool open_ = false;
};

// The chain strip: "IN", an arrow, then one draggable chip per chain-order entry. A drag reports
// the chip's old position and the gap it was dropped at, counted before the chip is removed.
class LiveSetupChainStrip : public QWidget {
    Q_OBJECT
public:
    explicit LiveSetupChainStrip(QWidget* parent = nullptr);

    // Rebuilds the chips when the order changed, then shows each node's state.
    void present(const std::vector<int>& order, const std::function<bool(int nodeValue)>& isOn,
                 const std::set<TavrixNodeId>& open);
    LiveSetupChip* inputChip() const { return input_; }
    const std::vector<LiveSetupChip*>& chips() const { return chips_; }
    // The gap (0..count) that a drop at x (in the chips row's coordinates) lands in.
    int gapAt(int x) const;

signals:
    void chipTapped(int nodeValue);
    void reordered(int from, int gap);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeMarker(int gap);

    LiveSetupChip* input_ = nullptr;
    QWidget* row_ = nullptr;
    QHBoxLayout* rowLayout_ = nullptr;
    QWidget* marker_ = nullptr;
    std::vector<LiveSetupChip*> chips_;
    std::vector<int> order_;
    int pressed_ = -1;
    QPoint pressPos_;
    bool dragging_ = false;
};

// A module card: a header (dot, title, chevron, on switch; read as a button that opens and closes
// the card) and, when open, its rows. Rows stay usable while the node is off, shown at 60 % opacity.
class LiveSetupCard : public QFrame {
    Q_OBJECT
public:
    LiveSetupCard(TavrixNodeId node, const QString& title, const QColor& accent, QWidget* parent = nullptr);

    TavrixNodeId node() const { return node_; }
    QVBoxLayout* body() const { return bodyLayout_; }
    LiveSetupSwitch* onSwitch() const { return switch_; }
    QWidget* header() const { return header_; }
    QString title() const;
    bool isExpanded() const { return expanded_; }
    bool isLit() const { return on_; }
    void present(bool on, bool expanded);

signals:
    void headerTapped();
    void switched(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TavrixNodeId node_;
    QColor accent_;
    QWidget* header_ = nullptr;
    QWidget* dot_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* chevron_ = nullptr;
    LiveSetupSwitch* switch_ = nullptr;
    QWidget* bodyWidget_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QGraphicsOpacityEffect* dim_ = nullptr;
    bool on_ = false;
    bool expanded_ = false;
    bool presented_ = false;
};

}  // namespace tavrix
