// SPDX-License-Identifier: MIT
// The operator panel over the window's Qt widgets.
#include "panel/qt_panel.h"

#include "panel/lamp_button.h"
#include "panel/status_bits_view.h"
#include "panel/status_line.h"
#include "protocol/bit_names.h"

#include <QAnyStringView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QUtf8StringView>
#include <QVariant>

#include <algorithm>
#include <initializer_list>

namespace deckhand {

namespace {

QString toQString(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Compares in place: the widget's text is shared, not copied, and no QString
// is made from `text`, so asking costs no allocation.
bool shows(const QString& shown, const std::string& text) {
    return QAnyStringView::equal(shown, QUtf8StringView(text.data(), qsizetype(text.size())));
}

// The poll steps set the same texts over and over: an unchanged text is
// neither replaced nor repainted. Either way the field shows the start of a
// long text, not its tail.
void showText(QLineEdit* field, const std::string& text) {
    if (!shows(field->text(), text)) field->setText(toQString(text));
    if (field->cursorPosition() != 0) field->setCursorPosition(0);
}

// Nor is an unchanged title, lamp or tick set again.
void showTitle(QPushButton* button, const std::string& title) {
    if (!shows(button->text(), title)) button->setText(toQString(title));
}

void showChecked(QAbstractButton* button, bool on) {
    if (button->isChecked() != on) button->setChecked(on);
}

int selectedTag(const QComboBox* box) {
    const int index = box->currentIndex();
    if (index < 0) return -1;
    bool ok = false;
    const int tag = box->itemData(index).toInt(&ok);
    return ok ? tag : 0;
}

} // namespace

QLineEdit* QtPanel::field(PanelText which) const {
    switch (which) {
    case PanelText::Xmit: return m_widgets.xmtStatus;
    case PanelText::Receive: return m_widgets.rcvStatus;
    case PanelText::RoundTrip: return m_widgets.roundTripTime;
    case PanelText::PortStatus: return m_widgets.portStatus;
    case PanelText::Timecode: return m_widgets.tcStatus;
    case PanelText::TimecodeSource: break;
    }
    return nullptr;
}

LampButton* QtPanel::transport(Transport button) const {
    switch (button) {
    case Transport::Stop: return m_widgets.stopButton;
    case Transport::Play: return m_widgets.playButton;
    case Transport::Rewind: return m_widgets.rewindButton;
    case Transport::FastFwd: return m_widgets.fastfwdButton;
    case Transport::None: break;
    }
    return nullptr;
}

void QtPanel::requestRedraw() {
    m_widgets.window->update();
}

void QtPanel::showTransportAsLamps() {
    for (Transport button :
         {Transport::Stop, Transport::Play, Transport::Rewind, Transport::FastFwd})
        transport(button)->showStateAsLamp();
}

void QtPanel::setText(PanelText which, const std::string& text) {
    if (which == PanelText::TimecodeSource) {
        if (m_widgets.tcSource != nullptr) {
            // A label's accessible name is what it is; its description
            // carries what it says, for screen readers and tests alike.
            const QString source = QString::fromStdString(text);
            m_widgets.tcSource->setText(source);
            m_widgets.tcSource->setAccessibleDescription(source);
        }
        return;
    }
    if (QLineEdit* shown = field(which)) showText(shown, text);
}

void QtPanel::setLamp(Transport button, bool on) {
    if (LampButton* lamp = transport(button)) showChecked(lamp, on);
}

void QtPanel::setCommandControlsEnabled(bool enabled) {
    m_commandsWanted = enabled;
    enableCommands(enabled && !m_writesLocked);
}

void QtPanel::enableCommands(bool enabled) {
    for (QWidget* control : std::initializer_list<QWidget*>{
             m_widgets.commandPopup, m_widgets.stopButton, m_widgets.playButton,
             m_widgets.rewindButton, m_widgets.fastfwdButton, m_widgets.autoStatusButton,
             m_widgets.sendPanel})
        if (control != nullptr) control->setEnabled(enabled);
}

void QtPanel::setPortControlsEnabled(bool enabled) {
    m_portsWanted = enabled;
    enablePorts(enabled && !m_writesLocked);
}

void QtPanel::enablePorts(bool enabled) {
    m_widgets.serialPortsPopup->setEnabled(enabled);
    m_widgets.portOpenButton->setEnabled(enabled);
}

void QtPanel::lockWrites(bool locked) {
    m_writesLocked = locked;
    enableCommands(m_commandsWanted && !locked);
    enablePorts(m_portsWanted && !locked);
}

void QtPanel::setOpenButtonTitle(const std::string& title) {
    showTitle(m_widgets.portOpenButton, title);
}

void QtPanel::showPorts(const std::vector<std::string>& titles, int selected) {
    QComboBox* popup = m_widgets.serialPortsPopup;
    popup->clear();
    for (size_t i = 0; i < titles.size(); ++i)
        popup->addItem(toQString(titles[i]), static_cast<int>(i));
    if (!titles.empty()) popup->setCurrentIndex(selected);
}

void QtPanel::describePorts(const std::vector<PortItemDetail>& details) {
    QComboBox* popup = m_widgets.serialPortsPopup;
    const int count = std::min(static_cast<int>(details.size()), popup->count());
    for (int i = 0; i < count; ++i) {
        const PortItemDetail& detail = details[static_cast<size_t>(i)];
        if (popup->itemText(i).isEmpty()) popup->setItemText(i, toQString(detail.deviceName));
        popup->setItemData(i, toQString(detail.toolTip), Qt::ToolTipRole);
    }
}

void QtPanel::setAutoStatus(bool on) {
    showChecked(m_widgets.autoStatusButton, on);
}

void QtPanel::showLineStatus(const std::string& text) {
    if (text.empty())
        m_widgets.window->statusBar()->clearMessage();
    else
        m_widgets.window->statusBar()->showMessage(toQString(text));
}

void QtPanel::showLineState(const std::string& text) {
    if (m_lineState == nullptr) {
        if (text.empty()) return;
        QStatusBar* bar = m_widgets.window->statusBar();
        m_lineState = new QLabel(bar);
        m_lineState->setObjectName(QStringLiteral("lineState"));
        m_lineState->setAccessibleName(QStringLiteral("Line state"));
        bar->addPermanentWidget(m_lineState);
    }
    const QString shown = toQString(text);
    m_lineState->setText(shown);
    // What the label says, for screen readers: its name only says what it is.
    m_lineState->setAccessibleDescription(shown);
}

void QtPanel::showPollPeriod(const std::string& text) {
    if (m_widgets.statusLine != nullptr)
        m_widgets.statusLine->showPollPeriod(QString::fromStdString(text));
}

void QtPanel::showDeckStatus(std::span<const uint8_t> status) {
    if (m_widgets.statusBits == nullptr) return;
    const auto count = std::min(status.size(), static_cast<size_t>(kNamedStatusBytes));
    m_widgets.statusBits->showStatus(0, status.data(), static_cast<int>(count));
}

int QtPanel::selectedPort() const {
    return selectedTag(m_widgets.serialPortsPopup);
}

int QtPanel::selectedCommand() const {
    return selectedTag(m_widgets.commandPopup);
}

void QtPanel::selectPort(int item) {
    m_widgets.serialPortsPopup->setCurrentIndex(item);
}

bool QtPanel::autoStatusTicked() const {
    return m_widgets.autoStatusButton->isChecked();
}

} // namespace deckhand
