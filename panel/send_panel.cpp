// SPDX-License-Identifier: MIT
// The send panel's widgets and the messages they make.
#include "panel/send_panel.h"

#include "protocol/command_set.h"

#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QSpinBox>

#include <array>
#include <string>

namespace deckhand {

namespace {

// Speed data at each detent away from still: 0.1x, 0.3x, 1x, 3x, 10x, 32x.
constexpr std::array<int, SendPanel::kShuttleDetents + 1> kDetentData = {0,  32, 48, 64,
                                                                         79, 96, 112};

// A message under a row that takes no height while it says nothing, so
// that the panel is only as tall as its controls until there is a message.
class MessageLabel final : public QLabel {
public:
    QSize sizeHint() const override { return text().isEmpty() ? QSize() : QLabel::sizeHint(); }
    QSize minimumSizeHint() const override {
        return text().isEmpty() ? QSize() : QLabel::minimumSizeHint();
    }
    bool hasHeightForWidth() const override { return !text().isEmpty(); }
};

QLabel* messageLabel(const QString& accessibleName) {
    auto* label = new MessageLabel;
    label->setAccessibleName(accessibleName);
    label->setStyleSheet(QStringLiteral("QLabel { color: #c0392b; }"));
    label->setWordWrap(true);
    return label;
}

QLineEdit* timecodeEdit(const QString& accessibleName) {
    auto* edit = new QLineEdit;
    edit->setAccessibleName(accessibleName);
    edit->setPlaceholderText(QStringLiteral("hh:mm:ss:ff"));
    // Only the shape; the ranges are checked with the frame rate on sending.
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,2}(:[0-9]{0,2}){0,2}([:;.][0-9]{0,2})?")),
        edit));
    return edit;
}

QPushButton* button(const QString& title, const QString& accessibleName) {
    auto* push = new QPushButton(title);
    push->setAccessibleName(accessibleName);
    push->setAutoDefault(false);
    return push;
}

} // namespace

SendPanel::SendPanel(Send send, int fps, QWidget* parent)
    : QGroupBox(parent), m_send(std::move(send)), m_fps(fps) {
    // The dock around it carries the title.
    setFlat(true);
    setObjectName(QStringLiteral("sendPanel"));
    setAccessibleName(tr("Send panel"));
    auto* grid = new QGridLayout(this);
    addCommandRow(grid);
    addHexRow(grid);
    addCueRow(grid);
    addShuttleRow(grid);
    connectControls();
    showParameters();
}

void SendPanel::addCommandRow(QGridLayout* grid) {
    // Any command by name, with the fields its parameters need.
    m_picker = new QComboBox;
    m_picker->setObjectName(QStringLiteral("commandPicker"));
    m_picker->setAccessibleName(tr("Command picker"));
    m_picker->setEditable(true);
    m_picker->setInsertPolicy(QComboBox::NoInsert);
    for (const CommandRow& row : commandSet()) {
        if (row.reply == ReplyExpected::None) continue; // the deck's own replies
        m_picker->addItem(QString::fromLatin1(row.title.data(), qsizetype(row.title.size())),
                          QString::fromLatin1(row.name.data(), qsizetype(row.name.size())));
    }
    m_picker->completer()->setFilterMode(Qt::MatchContains);
    m_picker->completer()->setCompletionMode(QCompleter::PopupCompletion);
    m_picker->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    m_timecode = timecodeEdit(tr("Command time code"));
    m_timecode->setObjectName(QStringLiteral("commandTimecode"));
    m_speed = new QSpinBox;
    m_speed->setObjectName(QStringLiteral("commandSpeed"));
    m_speed->setAccessibleName(tr("Command speed"));
    m_speed->setRange(0, 255);
    m_speed->setValue(64);
    m_speed->setToolTip(tr("Speed data: 32 is 0.1x, 64 is 1x, 96 is 10x"));
    m_fraction = new QSpinBox;
    m_fraction->setObjectName(QStringLiteral("commandFraction"));
    m_fraction->setAccessibleName(tr("Command speed fraction"));
    m_fraction->setRange(0, 255);
    m_data = new QLineEdit;
    m_data->setObjectName(QStringLiteral("commandData"));
    m_data->setAccessibleName(tr("Command data"));
    m_sendCommand = button(tr("Send Command"), tr("Send command"));
    m_sendCommand->setObjectName(QStringLiteral("sendCommandButton"));
    m_commandMessage = messageLabel(tr("Command message"));
    m_commandMessage->setObjectName(QStringLiteral("commandMessage"));
    auto* commandRow = new QHBoxLayout;
    commandRow->addWidget(m_picker, 1);
    for (QWidget* field : {static_cast<QWidget*>(m_timecode), static_cast<QWidget*>(m_speed),
                           static_cast<QWidget*>(m_fraction), static_cast<QWidget*>(m_data)})
        commandRow->addWidget(field);
    commandRow->addWidget(m_sendCommand);
    grid->addWidget(new QLabel(tr("Command:")), 0, 0);
    grid->addLayout(commandRow, 0, 1);
    grid->addWidget(m_commandMessage, 1, 1);
}

void SendPanel::addHexRow(QGridLayout* grid) {
    // Free hex entry.
    m_hex = new QLineEdit;
    m_hex->setObjectName(QStringLiteral("hexEntry"));
    m_hex->setAccessibleName(tr("Hex entry"));
    m_hex->setPlaceholderText(tr("20 01 (the checksum is added, or checked when typed)"));
    m_hexSend = button(tr("Send"), tr("Send hex"));
    m_hexSend->setObjectName(QStringLiteral("hexSendButton"));
    m_hexMessage = messageLabel(tr("Hex entry message"));
    m_hexMessage->setObjectName(QStringLiteral("hexMessage"));
    auto* hexRow = new QHBoxLayout;
    hexRow->addWidget(m_hex, 1);
    hexRow->addWidget(m_hexSend);
    grid->addWidget(new QLabel(tr("Hex:")), 2, 0);
    grid->addLayout(hexRow, 2, 1);
    grid->addWidget(m_hexMessage, 3, 1);
}

void SendPanel::addCueRow(QGridLayout* grid) {
    // Cue up with data.
    m_cue = timecodeEdit(tr("Cue time code"));
    m_cue->setObjectName(QStringLiteral("cueTimecode"));
    m_cueButton = button(tr("Cue"), tr("Cue"));
    m_cueButton->setObjectName(QStringLiteral("cueButton"));
    m_cueMessage = messageLabel(tr("Cue message"));
    m_cueMessage->setObjectName(QStringLiteral("cueMessage"));
    auto* cueRow = new QHBoxLayout;
    cueRow->addWidget(m_cue, 1);
    cueRow->addWidget(m_cueButton);
    grid->addWidget(new QLabel(tr("Cue to:")), 4, 0);
    grid->addLayout(cueRow, 4, 1);
    grid->addWidget(m_cueMessage, 5, 1);
}

void SendPanel::addShuttleRow(QGridLayout* grid) {
    // Shuttle with detents, back to still when let go; jog a step either way.
    m_shuttle = new QSlider(Qt::Horizontal);
    m_shuttle->setObjectName(QStringLiteral("shuttleSlider"));
    m_shuttle->setAccessibleName(tr("Shuttle"));
    m_shuttle->setRange(-kShuttleDetents, kShuttleDetents);
    m_shuttle->setTickPosition(QSlider::TicksBelow);
    m_shuttle->setTickInterval(1);
    m_shuttle->setPageStep(1);
    m_jogBack = button(tr("◀ Jog"), tr("Jog back"));
    m_jogBack->setObjectName(QStringLiteral("jogBackButton"));
    m_jogForward = button(tr("Jog ▶"), tr("Jog forward"));
    m_jogForward->setObjectName(QStringLiteral("jogForwardButton"));
    auto* shuttleRow = new QHBoxLayout;
    shuttleRow->addWidget(m_jogBack);
    shuttleRow->addWidget(m_shuttle, 1);
    shuttleRow->addWidget(m_jogForward);
    grid->addWidget(new QLabel(tr("Shuttle:")), 6, 0);
    grid->addLayout(shuttleRow, 6, 1);
}

void SendPanel::connectControls() {
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this] { showParameters(); });
    connect(m_sendCommand, &QPushButton::clicked, this, [this] { sendPicked(); });
    connect(m_hexSend, &QPushButton::clicked, this, [this] { sendHex(); });
    connect(m_hex, &QLineEdit::returnPressed, this, [this] { sendHex(); });
    connect(m_cueButton, &QPushButton::clicked, this, [this] { sendCue(); });
    connect(m_cue, &QLineEdit::returnPressed, this, [this] { sendCue(); });
    // Each detent sends its speed once; letting go returns to still.
    connect(m_shuttle, &QSlider::valueChanged, this,
            [this](int position) { sendShuttle(position); });
    connect(m_shuttle, &QSlider::sliderReleased, this, [this] { m_shuttle->setValue(0); });
    connect(m_jogBack, &QPushButton::clicked, this, [this] { sendNamed("jog -1"); });
    connect(m_jogForward, &QPushButton::clicked, this, [this] { sendNamed("jog 1"); });
}

int SendPanel::shuttleData(int position) {
    const int steps = position < 0 ? -position : position;
    return kDetentData[static_cast<size_t>(steps > kShuttleDetents ? kShuttleDetents : steps)];
}

void SendPanel::showParameters() {
    const CommandRow* row = findCommandRow(m_picker->currentData().toString().toStdString());
    const CommandData data = row != nullptr ? row->data : CommandData::None;
    m_timecode->setVisible(data == CommandData::Timecode);
    m_speed->setVisible(data == CommandData::Speed || data == CommandData::Speed2);
    m_fraction->setVisible(data == CommandData::Speed2);
    m_data->setVisible(data == CommandData::Raw || data == CommandData::Count);
    if (row != nullptr && data == CommandData::Count)
        m_data->setPlaceholderText(tr("first byte and count, e.g. 0 9"));
    else if (row != nullptr && data == CommandData::Raw)
        m_data->setPlaceholderText(tr("%n hex byte(s)", nullptr, row->dataCount()));
    m_commandMessage->clear();
}

void SendPanel::sendPicked() {
    // The picker's text may be typed: it must name a row.
    const CommandRow* row = nullptr;
    const int index = m_picker->findText(m_picker->currentText(), Qt::MatchFixedString);
    if (index >= 0) row = findCommandRow(m_picker->itemData(index).toString().toStdString());
    if (row == nullptr) row = findCommandRow(m_picker->currentText().trimmed().toStdString());
    if (row == nullptr) {
        m_commandMessage->setText(tr("No such command: %1").arg(m_picker->currentText()));
        return;
    }
    std::vector<std::string> args;
    switch (row->data) {
    case CommandData::None:
    case CommandData::Fixed: break;
    case CommandData::Timecode: args.push_back(m_timecode->text().trimmed().toStdString()); break;
    case CommandData::Speed: args.push_back(std::to_string(m_speed->value())); break;
    case CommandData::Speed2:
        args.push_back(std::to_string(m_speed->value()));
        args.push_back(std::to_string(m_fraction->value()));
        break;
    case CommandData::Count:
    case CommandData::Raw:
        for (const QString& word : m_data->text().split(u' ', Qt::SkipEmptyParts))
            args.push_back(word.toStdString());
        break;
    }
    const Encoded encoded = encodeCommand(*row, args, m_fps);
    if (!encoded.ok()) {
        m_commandMessage->setText(QString::fromStdString(encoded.error));
        return;
    }
    m_commandMessage->clear();
    m_send(encoded.bytes);
}

void SendPanel::sendHex() {
    const HexEntry entry = parseHexEntry(m_hex->text().toStdString());
    if (!entry.ok()) {
        m_hexMessage->setText(QString::fromStdString(hexEntryError(entry)));
        return;
    }
    m_hexMessage->clear();
    m_send(entry.bytes);
}

void SendPanel::sendCue() {
    const CommandRow* row = findCommandRow("cue-up-with-data");
    const std::string text = m_cue->text().trimmed().toStdString();
    const Encoded encoded = encodeCommand(*row, std::span<const std::string>(&text, 1), m_fps);
    if (!encoded.ok()) {
        m_cueMessage->setText(QString::fromStdString(encoded.error));
        return;
    }
    m_cueMessage->clear();
    m_send(encoded.bytes);
}

void SendPanel::sendShuttle(int position) {
    const int data = shuttleData(position);
    const std::string text = "shuttle " + std::to_string(position < 0 ? -data : data);
    sendNamed(text.c_str());
}

void SendPanel::sendNamed(const char* text) {
    const auto encoded = encodeNamed(text, m_fps);
    if (encoded && encoded->ok()) m_send(encoded->bytes);
}

} // namespace deckhand
