// SPDX-License-Identifier: MIT
// The send panel: any command of the 9-pin set picked by name with its
// parameters, free hex entry, cue up with a time code, a shuttle slider with
// detents and jog steps. Every message it makes goes to one callback.
#pragma once

#include <QGroupBox>

#include <cstdint>
#include <functional>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

namespace deckhand {

struct CommandRow;

class SendPanel : public QGroupBox {
    Q_OBJECT

public:
    using Send = std::function<void(std::vector<uint8_t>)>;

    explicit SendPanel(Send send, int fps = 30, QWidget* parent = nullptr);

    // The shuttle slider's detents: position -N..N to a speed data value.
    static int shuttleData(int position);
    static constexpr int kShuttleDetents = 6;

    QComboBox* picker() const { return m_picker; }
    QLineEdit* timecodeField() const { return m_timecode; }
    QSpinBox* speedField() const { return m_speed; }
    QSpinBox* fractionField() const { return m_fraction; }
    QLineEdit* dataField() const { return m_data; }
    QPushButton* sendCommandButton() const { return m_sendCommand; }
    QLabel* commandMessage() const { return m_commandMessage; }
    QLineEdit* hexEntry() const { return m_hex; }
    QPushButton* hexSendButton() const { return m_hexSend; }
    QLabel* hexMessage() const { return m_hexMessage; }
    QLineEdit* cueField() const { return m_cue; }
    QPushButton* cueButton() const { return m_cueButton; }
    QLabel* cueMessage() const { return m_cueMessage; }
    QSlider* shuttleSlider() const { return m_shuttle; }
    QPushButton* jogBackButton() const { return m_jogBack; }
    QPushButton* jogForwardButton() const { return m_jogForward; }

private:
    void addCommandRow(QGridLayout* grid);
    void addHexRow(QGridLayout* grid);
    void addCueRow(QGridLayout* grid);
    void addShuttleRow(QGridLayout* grid);
    void connectControls();
    void showParameters();
    void sendPicked();
    void sendHex();
    void sendCue();
    void sendShuttle(int position);
    void sendNamed(const char* text);

    Send m_send;
    int m_fps;
    QComboBox* m_picker = nullptr;
    QLineEdit* m_timecode = nullptr;
    QSpinBox* m_speed = nullptr;
    QSpinBox* m_fraction = nullptr;
    QLineEdit* m_data = nullptr;
    QPushButton* m_sendCommand = nullptr;
    QLabel* m_commandMessage = nullptr;
    QLineEdit* m_hex = nullptr;
    QPushButton* m_hexSend = nullptr;
    QLabel* m_hexMessage = nullptr;
    QLineEdit* m_cue = nullptr;
    QPushButton* m_cueButton = nullptr;
    QLabel* m_cueMessage = nullptr;
    QSlider* m_shuttle = nullptr;
    QPushButton* m_jogBack = nullptr;
    QPushButton* m_jogForward = nullptr;
};

} // namespace deckhand
