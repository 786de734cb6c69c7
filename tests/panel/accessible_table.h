// SPDX-License-Identifier: MIT
// Reading a table view the way a screen reader does: through the
// accessibility interface Qt gives the widget, never through its model.
#pragma once

#include "qt_test_app.h"

#include <QAccessible>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

namespace deckhand::test {

// The table interface of `widget`, or null when it has none. Turning
// accessibility on makes Qt keep its cells in step with the model as rows
// come and go, as it does when a screen reader is listening.
inline QAccessibleTableInterface* accessibleTable(QWidget* widget) {
    QAccessible::setActive(true);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face == nullptr ? nullptr : face->tableInterface();
}

// The column headers' accessible names, left to right.
inline QStringList accessibleColumnNames(QWidget* widget) {
    QStringList names;
    QAccessibleTableInterface* table = accessibleTable(widget);
    if (table == nullptr) return names;
    for (int column = 0; column < table->columnCount(); ++column)
        names << table->columnDescription(column);
    return names;
}

// Every row's cells as their accessible names, top to bottom; empty when
// the widget has no table interface.
inline std::vector<QStringList> accessibleRows(QWidget* widget) {
    std::vector<QStringList> rows;
    QAccessibleTableInterface* table = accessibleTable(widget);
    if (table == nullptr) return rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            QAccessibleInterface* cell = table->cellAt(row, column);
            cells << (cell == nullptr ? QString() : cell->text(QAccessible::Name));
        }
        rows.push_back(cells);
    }
    return rows;
}

// Runs the event loop until a row satisfies `matches` (rows reach the view
// when the log lets them, not at the exchange) and returns the newest such
// row; nothing when none came within the bound, which only keeps a broken
// test from hanging.
template <typename Match>
std::optional<QStringList> waitForAccessibleRow(QWidget* widget, Match matches,
                                                int boundMs = 5000) {
    std::optional<QStringList> found;
    runEventsUntil(
        [&] {
            const std::vector<QStringList> rows = accessibleRows(widget);
            for (auto row = rows.rbegin(); row != rows.rend(); ++row)
                if (matches(*row)) {
                    found = *row;
                    return true;
                }
            return false;
        },
        boundMs);
    return found;
}

} // namespace deckhand::test
