// SPDX-License-Identifier: MIT
// The send panel on its own, offscreen: what each control sends, what a bad
// entry says, and that every control can be found by its accessible name.
#include "panel/send_panel.h"
#include "qt_test_app.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace deckhand::test {
namespace {

using ByteVector = std::vector<uint8_t>;

class SendPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        panel = std::make_unique<SendPanel>(
            [this](ByteVector bytes) { sent.push_back(std::move(bytes)); });
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    void click(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    void type(QLineEdit* field, const char* text) {
        field->clear();
        QTest::keyClicks(field, QString::fromUtf8(text));
    }
    void pick(const char* title) {
        const int index = panel->picker()->findText(QString::fromUtf8(title));
        ASSERT_GE(index, 0) << title;
        panel->picker()->setCurrentIndex(index);
    }

    std::unique_ptr<SendPanel> panel;
    std::vector<ByteVector> sent;
};

struct HexCase {
    const char* typed;
    ByteVector bytes;    // empty when refused
    const char* message; // shown beside the entry when refused
};

void PrintTo(const HexCase& c, std::ostream* os) {
    *os << '"' << c.typed << '"';
}

class HexEntryInThePanel : public SendPanelTest, public ::testing::WithParamInterface<HexCase> {};

TEST_P(HexEntryInThePanel, SendsAGoodEntryAndExplainsABadOne) {
    type(panel->hexEntry(), GetParam().typed);
    click(panel->hexSendButton());
    if (GetParam().bytes.empty()) {
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(panel->hexMessage()->text().toStdString(), GetParam().message);
    } else {
        EXPECT_EQ(sent, std::vector<ByteVector>{GetParam().bytes});
        EXPECT_TRUE(panel->hexMessage()->text().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HexEntryInThePanel,
    ::testing::Values(
        HexCase{"20 01", {0x20, 0x01, 0x21}, ""}, HexCase{"20 01 21", {0x20, 0x01, 0x21}, ""},
        HexCase{"610c04", {0x61, 0x0C, 0x04, 0x71}, ""},
        HexCase{"20 01 22", {}, "checksum should be 21, not 22"},
        HexCase{"20 0", {}, "an odd number of hex digits (write each byte as two digits)"},
        HexCase{"20 zz", {}, "'z' is no hex digit"}, HexCase{"", {}, "no bytes given"},
        HexCase{"21 11", {}, "the count nibble of 21 says 1 data byte, but 0 are given"}));

TEST_F(SendPanelTest, AGoodEntryClearsTheLastMessage) {
    type(panel->hexEntry(), "20 01 22");
    click(panel->hexSendButton());
    ASSERT_FALSE(panel->hexMessage()->text().isEmpty());
    type(panel->hexEntry(), "20 00");
    QTest::keyClick(panel->hexEntry(), Qt::Key_Return);
    EXPECT_EQ(sent, std::vector<ByteVector>{ByteVector({0x20, 0x00, 0x20})});
    EXPECT_TRUE(panel->hexMessage()->text().isEmpty());
}

struct PickedCase {
    const char* title;
    const char* timecode; // typed in the time code field, when shown
    int speed;            // set in the speed field, when shown
    const char* data;     // typed in the data field, when shown
    ByteVector bytes;     // empty when refused
    const char* message;  // part of the message when refused
};

void PrintTo(const PickedCase& c, std::ostream* os) {
    *os << c.title;
}

class PickedCommands : public SendPanelTest, public ::testing::WithParamInterface<PickedCase> {};

TEST_P(PickedCommands, SendTheirParameters) {
    const PickedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(pick(c.title));
    if (panel->timecodeField()->isVisible()) type(panel->timecodeField(), c.timecode);
    if (panel->speedField()->isVisible()) panel->speedField()->setValue(c.speed);
    if (panel->dataField()->isVisible()) type(panel->dataField(), c.data);
    click(panel->sendCommandButton());
    if (c.bytes.empty()) {
        EXPECT_TRUE(sent.empty());
        EXPECT_NE(panel->commandMessage()->text().toStdString().find(c.message), std::string::npos)
            << panel->commandMessage()->text().toStdString();
    } else {
        EXPECT_EQ(sent, std::vector<ByteVector>{c.bytes});
        EXPECT_TRUE(panel->commandMessage()->text().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PickedCommands,
    ::testing::Values(PickedCase{"Play", "", 0, "", {0x20, 0x01, 0x21}, ""},
                      PickedCase{"Standby On", "", 0, "", {0x20, 0x05, 0x25}, ""},
                      PickedCase{"Timer-1 Sense", "", 0, "", {0x61, 0x0C, 0x04, 0x71}, ""},
                      PickedCase{"Cue Up With Data",
                                 "01:00:00:00",
                                 0,
                                 "",
                                 {0x24, 0x31, 0x00, 0x00, 0x00, 0x01, 0x56},
                                 ""},
                      PickedCase{
                          "Cue Up With Data", "01:00:00:30", 0, "", {}, "frames 30 out of range"},
                      PickedCase{"Cue Up With Data", "01:00", 0, "", {}, "bad time code '01:00'"},
                      PickedCase{"Shuttle Reverse", "", 32, "", {0x21, 0x23, 0x20, 0x64}, ""},
                      PickedCase{"Var Forward", "", 64, "", {0x21, 0x12, 0x40, 0x73}, ""},
                      PickedCase{"Status Sense", "", 0, "2 10", {0x61, 0x20, 0x2A, 0xAB}, ""},
                      PickedCase{"Status Sense", "", 0, "2 16", {}, "bad count '16'"},
                      PickedCase{"User Bits Preset",
                                 "",
                                 0,
                                 "12 34 56 78",
                                 {0x44, 0x05, 0x12, 0x34, 0x56, 0x78, 0x5D},
                                 ""}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(SendPanelTest, OnlyTheChosenCommandsFieldsAreShown) {
    ASSERT_NO_FATAL_FAILURE(pick("Play"));
    EXPECT_FALSE(panel->timecodeField()->isVisible());
    EXPECT_FALSE(panel->speedField()->isVisible());
    ASSERT_NO_FATAL_FAILURE(pick("Cue Up With Data"));
    EXPECT_TRUE(panel->timecodeField()->isVisible());
    ASSERT_NO_FATAL_FAILURE(pick("Jog Forward (fine)"));
    EXPECT_TRUE(panel->speedField()->isVisible());
    EXPECT_TRUE(panel->fractionField()->isVisible());
}

TEST_F(SendPanelTest, ThePickerFiltersByAnyPartOfTheName) {
    // The deck's own replies are not offered.
    EXPECT_LT(panel->picker()->findText(QStringLiteral("Ack")), 0);
    auto* completer = panel->picker()->completer();
    ASSERT_NE(completer, nullptr);
    completer->setCompletionPrefix(QStringLiteral("TIMER-1"));
    const QAbstractItemModel* model = completer->completionModel();
    QStringList found;
    for (int row = 0; row < model->rowCount(); ++row)
        found << model->index(row, 0).data().toString();
    EXPECT_TRUE(found.contains(QStringLiteral("Timer-1 Sense"))) << found.join(u',').toStdString();
    EXPECT_TRUE(found.contains(QStringLiteral("Timer-1 Preset")));
    for (const QString& title : found)
        EXPECT_TRUE(title.contains(QStringLiteral("timer-1"), Qt::CaseInsensitive))
            << title.toStdString();
}

TEST_F(SendPanelTest, ATypedUnknownCommandSaysSoAndSendsNothing) {
    panel->picker()->setEditText(QStringLiteral("warp drive"));
    click(panel->sendCommandButton());
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(panel->commandMessage()->text(), QStringLiteral("No such command: warp drive"));
}

TEST_F(SendPanelTest, CueSendsCueUpWithDataOrExplains) {
    type(panel->cueField(), "00:59:59:29");
    click(panel->cueButton());
    EXPECT_EQ(sent,
              std::vector<ByteVector>{ByteVector({0x24, 0x31, 0x29, 0x59, 0x59, 0x00, 0x30})});
    sent.clear();
    type(panel->cueField(), "24:00:00:00");
    click(panel->cueButton());
    EXPECT_TRUE(sent.empty());
    EXPECT_NE(panel->cueMessage()->text().indexOf(QStringLiteral("hours 24 out of range")), -1)
        << panel->cueMessage()->text().toStdString();
}

TEST_F(SendPanelTest, TheShuttleSendsEachDetentAndStillWhenLetGo) {
    QSlider* slider = panel->shuttleSlider();
    slider->setSliderDown(true);
    slider->setValue(3);  // 1x forward
    slider->setValue(-2); // 0.3x reverse
    slider->setSliderDown(false);
    const std::vector<ByteVector> expected = {
        {0x21, 0x13, 0x40, 0x74}, {0x21, 0x23, 0x30, 0x74}, {0x21, 0x13, 0x00, 0x34}};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(slider->value(), 0);
    for (int position = -SendPanel::kShuttleDetents; position < SendPanel::kShuttleDetents;
         ++position) {
        if (position >= 0) {
            EXPECT_LT(SendPanel::shuttleData(position), SendPanel::shuttleData(position + 1));
        }
        EXPECT_EQ(SendPanel::shuttleData(position), SendPanel::shuttleData(-position));
    }
}

TEST_F(SendPanelTest, JogButtonsStepEitherWay) {
    click(panel->jogForwardButton());
    click(panel->jogBackButton());
    const std::vector<ByteVector> expected = {{0x21, 0x11, 0x01, 0x33}, {0x21, 0x21, 0x01, 0x43}};
    EXPECT_EQ(sent, expected);
}

TEST_F(SendPanelTest, EveryControlHasAnAccessibleName) {
    int controls = 0;
    for (QWidget* widget : panel->findChildren<QWidget*>()) {
        if (widget->objectName().isEmpty() || widget->objectName().startsWith(u"qt_")) continue;
        ++controls;
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
    }
    EXPECT_GE(controls, 14);
    EXPECT_FALSE(panel->accessibleName().isEmpty());
}

} // namespace
} // namespace deckhand::test
