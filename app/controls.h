// The operator panel as the controller sees it: each control kind offers only
// the operations the controller applies to it. The Qt binding (panel/) and the
// in-memory fakes of the tests implement these.
#pragma once

#include <string>

namespace deckhand {

class Control {
public:
    virtual ~Control() = default;
    virtual void setEnabled(bool enabled) = 0;
    // A sending control carries a command index (or a port index) as its tag.
    virtual int tag() const = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual void requestRedraw() = 0;
};

class PopUpButton : public Control {
public:
    virtual void removeAllItems() = 0;
    virtual void addItem(const std::string& title) = 0;
    virtual void setLastItemTag(int tag) = 0;
    virtual void selectItem(int index) = 0;
    // Tag of the selected item; -1 when nothing is selected.
    virtual int selectedTag() const = 0;
    int tag() const override { return 0; }
};

class PushButton : public Control {
public:
    virtual void setTitle(const std::string& title) = 0;
    int tag() const override { return 0; }
};

// A transport button: sends its command when clicked, and its on state is a lamp.
class TransportButton : public Control {
public:
    // Make the on state visibly lit (not merely pressed).
    virtual void showStateAsLamp() = 0;
    virtual void setState(int on) = 0;
};

class TextField {
public:
    virtual ~TextField() = default;
    virtual void setText(const std::string& text) = 0;
};

class CheckBox : public Control {
public:
    virtual void setIntValue(int value) = 0;
    virtual int intValue() const = 0;
    int tag() const override { return 0; }
};

// Pointers to the window and the controls, filled in by whoever builds the
// window, before awakeFromNib. The controller neither creates nor frees them.
struct PanelControls {
    Window* mainWindow = nullptr;
    PopUpButton* serialPortsPopup = nullptr;
    PushButton* portOpenButton = nullptr;
    const void* serialPortsBox = nullptr; // a frame; nothing operates on it
    TextField* xmtStatus = nullptr;
    TextField* rcvStatus = nullptr;
    TextField* roundTripTime = nullptr;
    TextField* portStatus = nullptr;
    TextField* tcStatus = nullptr;
    PopUpButton* commandPopup = nullptr;
    TransportButton* stopButton = nullptr;
    TransportButton* playButton = nullptr;
    TransportButton* rewindButton = nullptr;
    TransportButton* fastfwdButton = nullptr;
    CheckBox* autoStatusButton = nullptr;
};

} // namespace deckhand
