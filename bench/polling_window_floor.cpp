// SPDX-License-Identifier: MIT
// The polling window floor: the wire floor's exchanges plus a window that
// shows them as Deckhand's does at the least, a large time code label set
// from every time reply and four transport lamps from every status reply.
// bench/run judges the window's CPU per poll step against it.
// Usage: deckhand_polling_window_floor LINE
#include "bench/floor_poller.h"
#include "protocol/messages.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Usage: deckhand_polling_window_floor LINE\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("polling window floor"));
    auto* column = new QVBoxLayout(&window);
    auto* timecode = new QLabel(QStringLiteral("--:--:--:--"), &window);
    QFont big = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    big.setPointSize(24);
    big.setBold(true);
    timecode->setFont(big);
    column->addWidget(timecode);
    auto* row = new QHBoxLayout;
    column->addLayout(row);
    // Stop, Play, Rewind, Fast Fwd and their bits in status byte 1.
    constexpr std::array<std::pair<const char*, uint8_t>, 4> kLamps = {
        {{"Stop", 0x20}, {"Play", 0x01}, {"Rewind", 0x08}, {"Fast Fwd", 0x04}}};
    std::array<QPushButton*, 4> lamps{};
    for (size_t i = 0; i < lamps.size(); ++i) {
        lamps[i] = new QPushButton(QString::fromLatin1(kLamps[i].first), &window);
        lamps[i]->setCheckable(true);
        row->addWidget(lamps[i]);
    }

    deckhand::bench::FloorPoller poller(argv[1], [&](deckhand::Bytes reply) {
        if (deckhand::classifyReply(reply) == deckhand::ReplyKind::TimeData && reply.size() >= 6) {
            const std::string text = deckhand::timecodeText(reply[2], reply[3], reply[4], reply[5]);
            timecode->setText(
                QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
        } else if (deckhand::classifyReply(reply) == deckhand::ReplyKind::StatusData &&
                   reply.size() >= 4) {
            for (size_t i = 0; i < lamps.size(); ++i)
                lamps[i]->setChecked((reply[3] & kLamps[i].second) != 0);
        }
    });
    if (!poller.ok()) {
        std::fprintf(stderr, "deckhand_polling_window_floor: cannot open %s\n", argv[1]);
        return 1;
    }
    window.show();
    poller.start();
    return QApplication::exec();
}
