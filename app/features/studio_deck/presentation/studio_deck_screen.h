#pragma once

#include <QWidget>

namespace tavrix {

// The page of "/studio". Placeholder until the studio work builds it.
class StudioDeckScreen : public QWidget {
    Q_OBJECT
public:
    explicit StudioDeckScreen(QWidget* parent = nullptr);
};

}  // namespace tavrix
