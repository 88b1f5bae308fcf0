#pragma once
// Rows of a key and its value, as the match pages show them: a screen reader hears each value with
// its key, and rows that read alike share the value's size and column.
#include <QLabel>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace tavrix::testing {

// The shown label under `page` that reads `key`'s value: named by the key, its text not the key.
inline QLabel* keyValueOf(QWidget* page, const QString& key) {
    for (auto* label : page->findChildren<QLabel*>()) {
        if (label->isVisible() && label->accessibleName() == key && label->text() != key) return label;
    }
    return nullptr;
}

// With one input, the "Referência" row reads like the "Guitarra" row above it.
inline void expectReferenceRowLikeGuitarRow(QWidget* page) {
    QLabel* guitar = keyValueOf(page, QStringLiteral("Guitarra"));
    QLabel* reference = keyValueOf(page, QStringLiteral("Referência"));
    ASSERT_NE(guitar, nullptr);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->text(), QStringLiteral("a interface tem só 1 entrada"));
    EXPECT_EQ(reference->font().pixelSize(), guitar->font().pixelSize());
    EXPECT_EQ(reference->mapTo(page, QPoint()).x(), guitar->mapTo(page, QPoint()).x());
}

}  // namespace tavrix::testing
