// SPDX-License-Identifier: MIT
// The floor for start-up and peak memory: the least a Qt Widgets program
// does to put a window on the screen.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Deckhand floor"));
    label.setWindowTitle(QStringLiteral("minimal"));
    label.show();
    return QApplication::exec();
}
