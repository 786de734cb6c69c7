// SPDX-License-Identifier: MIT
// The Add Network Port dialog: fields checked as they are typed.
#include "panel/network_port_dialog.h"

#include "serial/network_syscalls.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace deckhand {

NetworkPortDialog::NetworkPortDialog(QWidget* parent)
    : QDialog(parent), m_host(new QLineEdit(this)), m_port(new QLineEdit(this)),
      m_kind(new QComboBox(this)), m_problem(new QLabel(this)) {
    setObjectName(QStringLiteral("networkPortDialog"));
    setWindowTitle(tr("Add Network Port"));
    m_host->setObjectName(QStringLiteral("networkHost"));
    m_host->setPlaceholderText(tr("ser2net.example or 192.0.2.10"));
    m_port->setObjectName(QStringLiteral("networkPort"));
    m_port->setPlaceholderText(tr("1 to 65535"));
    m_port->setValidator(new QIntValidator(1, 65535, m_port));
    m_kind->setObjectName(QStringLiteral("networkKind"));
    m_kind->addItem(tr("Raw TCP (tcp://)"));
    m_kind->addItem(tr("RFC 2217 (rfc2217://)"));
    m_problem->setObjectName(QStringLiteral("networkProblem"));

    auto* form = new QFormLayout;
    form->addRow(tr("&Host:"), m_host);
    form->addRow(tr("&Port:"), m_port);
    form->addRow(tr("&Kind:"), m_kind);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_add = buttons->addButton(tr("&Add"), QDialogButtonBox::AcceptRole);
    m_add->setObjectName(QStringLiteral("networkAdd"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_host, &QLineEdit::textChanged, this, &NetworkPortDialog::validate);
    connect(m_port, &QLineEdit::textChanged, this, &NetworkPortDialog::validate);
    validate();
}

QString NetworkPortDialog::problem() const {
    return QString::fromStdString(networkAddressProblem(m_host->text().trimmed().toStdString(),
                                                        m_port->text().trimmed().toStdString()));
}

std::string NetworkPortDialog::portName() const {
    if (!problem().isEmpty()) return {};
    NetworkAddress address;
    address.kind =
        m_kind->currentIndex() == 1 ? NetworkAddress::Kind::Rfc2217 : NetworkAddress::Kind::Raw;
    address.host = m_host->text().trimmed().toStdString();
    address.port = m_port->text().trimmed().toStdString();
    return networkPortName(address);
}

void NetworkPortDialog::validate() {
    const QString words = problem();
    m_problem->setText(words);
    m_add->setEnabled(words.isEmpty());
}

} // namespace deckhand
