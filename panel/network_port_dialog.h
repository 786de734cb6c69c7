// SPDX-License-Identifier: MIT
// File > Add Network Port…: a deck behind a network serial server, named
// by host, port and kind (raw TCP or RFC 2217).
#pragma once

#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace deckhand {

class NetworkPortDialog : public QDialog {
    Q_OBJECT

public:
    explicit NetworkPortDialog(QWidget* parent = nullptr);

    // tcp://HOST:PORT or rfc2217://HOST:PORT from the fields; empty while
    // they make no name.
    std::string portName() const;
    // What is wrong with the fields, in words; empty when nothing is.
    QString problem() const;

private:
    void validate();

    QLineEdit* m_host;
    QLineEdit* m_port;
    QComboBox* m_kind;
    QLabel* m_problem;
    QPushButton* m_add;
};

} // namespace deckhand
