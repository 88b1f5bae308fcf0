#pragma once
// What a screen reader reads under a widget: every node of the accessibility tree (Qt's
// QAccessibleInterface, as the platform's accessibility bus exposes it) with its name and
// description, so a test can ask whether a list row says its title and its secondary line.
#include <QAccessible>
#include <QString>
#include <QWidget>

#include <ostream>
#include <vector>

namespace tavrix::testing {

struct AccessibleNode {
    QString name;
    QString description;
    bool operator==(const AccessibleNode&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const AccessibleNode& node) {
    return out << "{\"" << node.name.toStdString() << "\", \"" << node.description.toStdString() << "\"}";
}

inline void collectAccessibleNodes(QAccessibleInterface* node, std::vector<AccessibleNode>& out, int depth) {
    if (!node || !node->isValid() || depth > 64) return;
    out.push_back({node->text(QAccessible::Name), node->text(QAccessible::Description)});
    for (int i = 0; i < node->childCount(); ++i) collectAccessibleNodes(node->child(i), out, depth + 1);
}

inline std::vector<AccessibleNode> accessibleNodes(QWidget* root) {
    std::vector<AccessibleNode> out;
    collectAccessibleNodes(QAccessible::queryAccessibleInterface(root), out, 0);
    return out;
}

}  // namespace tavrix::testing
