/*
 * Declares the widgets that show studio modules: painted buttons for a chain, a connector to go
 * between them, and tiles that each have a small switch. The strip is built from the whole module
 * list, while a node or a tile is built from one module and stores its own copy. Both the strip
 * and the tile are given a callback that takes a string, and each exposes its inner buttons
 * through an accessor.
 */
#pragma once

#include "features/studio_deck/domain/studio_chain.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <vector>

namespace tavrix {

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
    // Refers to the strip's own vector, so the reference must not be kept longer than the strip.
    const std::vector<StudioChainNode*>& nodes() const { return nodes_; }

private:
    std::vector<StudioChainNode*> nodes_;
};

// A small switch with its thumb in the module colour.
class StudioSwitch : public QAbstractButton {
    Q_OBJECT
public:
    // Only the colour has a field in this class; `on` is not stored beside it.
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

}  // namespace tavrix
