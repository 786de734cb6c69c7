// SPDX-License-Identifier: MIT
// The widget adapters of the panel.
#include "panel/qt_controls.h"

#include "panel/lamp_button.h"

#include <QAnyStringView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>
#include <QUtf8StringView>
#include <QVariant>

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

} // namespace

void QtWindow::requestRedraw() {
    m_window->update();
}

void QtWindow::showState(const std::string& text) {
    auto* mainWindow = qobject_cast<QMainWindow*>(m_window);
    if (mainWindow == nullptr) return;
    QStatusBar* bar = mainWindow->statusBar();
    auto* label = bar->findChild<QLabel*>(QStringLiteral("lineState"));
    if (label == nullptr) {
        if (text.empty()) return;
        label = new QLabel(bar);
        label->setObjectName(QStringLiteral("lineState"));
        label->setAccessibleName(QStringLiteral("Line state"));
        bar->addPermanentWidget(label);
    }
    const QString shown = toQString(text);
    label->setText(shown);
    // What the label says, for screen readers: its name only says what it is.
    label->setAccessibleDescription(shown);
}

void QtWindow::showStatus(const std::string& text) {
    auto* mainWindow = qobject_cast<QMainWindow*>(m_window);
    if (mainWindow == nullptr) return;
    if (text.empty())
        mainWindow->statusBar()->clearMessage();
    else
        mainWindow->statusBar()->showMessage(toQString(text));
}

void QtPopUpButton::setEnabled(bool enabled) {
    m_box->setEnabled(enabled);
}

void QtPopUpButton::removeAllItems() {
    m_box->clear();
}

void QtPopUpButton::addItem(const std::string& title) {
    m_box->addItem(toQString(title));
}

void QtPopUpButton::setLastItemTag(int tag) {
    if (m_box->count() > 0) m_box->setItemData(m_box->count() - 1, tag);
}

void QtPopUpButton::describeItem(int index, const std::string& fallbackTitle,
                                 const std::string& toolTip) {
    if (index < 0 || index >= m_box->count()) return;
    if (m_box->itemText(index).isEmpty()) m_box->setItemText(index, toQString(fallbackTitle));
    m_box->setItemData(index, toQString(toolTip), Qt::ToolTipRole);
}

void QtPopUpButton::selectItem(int index) {
    m_box->setCurrentIndex(index);
}

int QtPopUpButton::selectedTag() const {
    const int index = m_box->currentIndex();
    if (index < 0) return -1;
    // An item that was never tagged carries tag 0, as a fresh menu item does.
    bool ok = false;
    const int tag = m_box->itemData(index).toInt(&ok);
    return ok ? tag : 0;
}

void QtPushButton::setEnabled(bool enabled) {
    m_button->setEnabled(enabled);
}

void QtPushButton::setTitle(const std::string& title) {
    if (shows(m_button->text(), title)) return;
    m_button->setText(toQString(title));
}

void QtTransportButton::setEnabled(bool enabled) {
    m_button->setEnabled(enabled);
}

void QtTransportButton::showStateAsLamp() {
    m_button->showStateAsLamp();
}

void QtTransportButton::setState(int on) {
    if (m_button->isChecked() == (on != 0)) return;
    m_button->setChecked(on != 0);
}

void QtTextField::setText(const std::string& text) {
    // The poll steps set the same texts over and over: an unchanged text is
    // neither replaced nor repainted.
    if (shows(m_field->text(), text)) {
        if (m_field->cursorPosition() != 0) m_field->setCursorPosition(0);
        return;
    }
    m_field->setText(toQString(text));
    // Show the start of a long text, not its tail.
    m_field->setCursorPosition(0);
}

void QtCheckBox::setEnabled(bool enabled) {
    m_box->setEnabled(enabled);
}

void QtCheckBox::setIntValue(int value) {
    if (m_box->checkState() == (value != 0 ? Qt::Checked : Qt::Unchecked)) return;
    m_box->setChecked(value != 0);
}

int QtCheckBox::intValue() const {
    return m_box->isChecked() ? 1 : 0;
}

} // namespace deckhand
