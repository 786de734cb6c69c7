// The operator panel's control kinds over Qt widgets. Each adapter forwards
// the few operations the controller applies; the widgets belong to the window.
#pragma once

#include "app/controls.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace deckhand {

class LampButton;

class QtWindow final : public Window {
public:
    explicit QtWindow(QWidget* window) : m_window(window) {}
    void requestRedraw() override;

private:
    QWidget* m_window;
};

// Item tags live in the items' user data.
class QtPopUpButton final : public PopUpButton {
public:
    explicit QtPopUpButton(QComboBox* box) : m_box(box) {}
    void setEnabled(bool enabled) override;
    void removeAllItems() override;
    void addItem(const std::string& title) override;
    void setLastItemTag(int tag) override;
    void selectItem(int index) override;
    int selectedTag() const override;
    QComboBox* widget() const { return m_box; }

private:
    QComboBox* m_box;
};

class QtPushButton final : public PushButton {
public:
    explicit QtPushButton(QPushButton* button) : m_button(button) {}
    void setEnabled(bool enabled) override;
    void setTitle(const std::string& title) override;
    QPushButton* widget() const { return m_button; }

private:
    QPushButton* m_button;
};

// The tag is the button's "tag" property, set in the interface file.
class QtTransportButton final : public TransportButton {
public:
    explicit QtTransportButton(LampButton* button) : m_button(button) {}
    void setEnabled(bool enabled) override;
    int tag() const override;
    void showStateAsLamp() override;
    void setState(int on) override;
    LampButton* widget() const { return m_button; }

private:
    LampButton* m_button;
};

class QtTextField final : public TextField {
public:
    explicit QtTextField(QLineEdit* field) : m_field(field) {}
    void setText(const std::string& text) override;
    QLineEdit* widget() const { return m_field; }

private:
    QLineEdit* m_field;
};

class QtCheckBox final : public CheckBox {
public:
    explicit QtCheckBox(QCheckBox* box) : m_box(box) {}
    void setEnabled(bool enabled) override;
    void setIntValue(int value) override;
    int intValue() const override;
    QCheckBox* widget() const { return m_box; }

private:
    QCheckBox* m_box;
};

} // namespace deckhand
