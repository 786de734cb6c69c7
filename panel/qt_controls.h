// SPDX-License-Identifier: MIT
// Small adapters over the Qt widgets of the panel: each gives the few
// operations the panel applies to its kind of control. The widgets belong to
// the window.
#pragma once

#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace deckhand {

class LampButton;

class QtControl {
public:
    virtual ~QtControl() = default;
    virtual void setEnabled(bool enabled) = 0;
};

class QtWindow final {
public:
    explicit QtWindow(QWidget* window) : m_window(window) {}
    void requestRedraw();
    // In the status bar of a main window (made when first needed); empty
    // clears it. A plain widget has no status bar and shows nothing.
    void showStatus(const std::string& text);
    // In a label at the status bar's right end (named "lineState"), apart
    // from the message; empty clears it.
    void showState(const std::string& text);

private:
    QWidget* m_window;
};

// Item tags live in the items' user data.
class QtPopUpButton final : public QtControl {
public:
    explicit QtPopUpButton(QComboBox* box) : m_box(box) {}
    void setEnabled(bool enabled) override;
    void removeAllItems();
    void addItem(const std::string& title);
    void setLastItemTag(int tag);
    void selectItem(int index);
    // Gives item `index` its tooltip, and `fallbackTitle` when its title is empty.
    void describeItem(int index, const std::string& fallbackTitle, const std::string& toolTip);
    // Tag of the selected item; -1 when nothing is selected.
    int selectedTag() const;
    QComboBox* widget() const { return m_box; }

private:
    QComboBox* m_box;
};

class QtPushButton final : public QtControl {
public:
    explicit QtPushButton(QPushButton* button) : m_button(button) {}
    void setEnabled(bool enabled) override;
    void setTitle(const std::string& title);
    QPushButton* widget() const { return m_button; }

private:
    QPushButton* m_button;
};

class QtTransportButton final : public QtControl {
public:
    explicit QtTransportButton(LampButton* button) : m_button(button) {}
    void setEnabled(bool enabled) override;
    void showStateAsLamp();
    void setState(int on);
    LampButton* widget() const { return m_button; }

private:
    LampButton* m_button;
};

class QtTextField final {
public:
    explicit QtTextField(QLineEdit* field) : m_field(field) {}
    void setText(const std::string& text);
    QLineEdit* widget() const { return m_field; }

private:
    QLineEdit* m_field;
};

class QtCheckBox final : public QtControl {
public:
    explicit QtCheckBox(QCheckBox* box) : m_box(box) {}
    void setEnabled(bool enabled) override;
    void setIntValue(int value);
    int intValue() const;
    QCheckBox* widget() const { return m_box; }

private:
    QCheckBox* m_box;
};

} // namespace deckhand
