// SPDX-License-Identifier: MIT
// Options > Poll Period: standard by default, the choice kept and handed to
// the controller, and the period in use shown in the status bar while polling.
#include "app/poll_period.h"
#include "app/serial_controller.h"
#include "panel/deckhand_window.h"
#include "panel/options.h"
#include "panel/status_line.h"
#include "qt_test_app.h"
#include "support/fakes.h"
#include "support/scratch_settings.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

// A window on fakes, its QSettings in a scratch directory of its own.
class PollPeriodOption : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        // The scratch store has to be in place before the first window is made, because a window
        // takes its poll period from QSettings.
        settings.emplace("period");
    }
    void TearDown() override {
        // Teardown runs against the order of construction: the window was built on the rig's
        // controller, so it goes first, and the scratch settings outlast both.
        window.reset();
        rig.reset();
        settings.reset();
    }
    // A second call within a test stands for a restart of the program. The window and the
    // controller are both new, so a choice can carry over through QSettings alone.
    void makeWindow() {
        // The assignment to rig below destroys the old controller, so the window built on it must
        // be gone by then.
        window.reset();
        rig = std::make_unique<ControllerOnFakes<RecordingSyscalls>>(
            std::vector<std::optional<std::string>>{"/dev/ttyUSB0"});
        window = std::make_unique<DeckhandWindow>(rig->controller);
    }
    QAction* choice(const char* key) {
        return window->findChild<QAction*>(QStringLiteral("actionPollPeriod-") +
                                           QString::fromLatin1(key));
    }
    StatusLine& statusLine() { return *qobject_cast<StatusLine*>(window->statusBar()); }
    // The poll period's label, or nothing while it was never shown.
    QString shownPeriod() {
        QLabel* label = statusLine().pollPeriodLabel();
        // The window is not shown in these tests, so isVisible() would be false for the label even
        // while it is in use. isHidden() looks at the label's own state and ignores its parents.
        return label != nullptr && !label->isHidden() ? label->text() : QString();
    }
    // The line is opened first and polling switched on second; the period shown depends on that
    // order. An ASSERT here leaves just this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void openAndPoll() {
        rig->syscalls.openFd = 7;
        rig->controller.toggleLine();
        ASSERT_EQ(rig->controller.fileDescriptor(), 7);
        rig->controller.switchAutoStatus(1);
    }

    std::optional<ScratchSettings> settings;
    std::unique_ptr<ControllerOnFakes<RecordingSyscalls>> rig;
    std::unique_ptr<DeckhandWindow> window;
};

TEST_F(PollPeriodOption, OffersEveryChoiceWithStandardChosenByDefault) {
    makeWindow();
    auto* menu = window->findChild<QMenu*>(QStringLiteral("menuPollPeriod"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), qsizetype(kPollPeriodChoices.size()));
    for (size_t i = 0; i < kPollPeriodChoices.size(); ++i) {
        const QAction* item = menu->actions()[qsizetype(i)];
        EXPECT_EQ(item->text().toStdString(), kPollPeriodChoices[i].title);
        // Index 0 is the one checked item, so the standard period has to stay first in
        // kPollPeriodChoices.
        EXPECT_EQ(item->isChecked(), i == 0) << item->text().toStdString();
    }
    EXPECT_EQ(window->options().pollPeriod, "standard");
    EXPECT_EQ(rig->controller.chosenPollPeriod(), 0.0);
}

TEST_F(PollPeriodOption, TheChoiceGoesToTheControllerAndIsKeptForTheNextWindow) {
    makeWindow();
    choice("field-50")->trigger();
    EXPECT_TRUE(choice("field-50")->isChecked());
    EXPECT_FALSE(choice("standard")->isChecked());
    // 50 fields a second make 1 / 50 = 0.020 seconds.
    EXPECT_DOUBLE_EQ(rig->controller.chosenPollPeriod(), 0.020);
    // This local hides the fixture's member of the same name. It reads back what the window has
    // just written to the scratch store.
    QSettings settings;
    EXPECT_EQ(loadOptions(settings).pollPeriod, "field-50");

    // The new controller was not told of the earlier trigger, so 0.020 can reach it only by way of
    // the stored key.
    makeWindow();
    EXPECT_TRUE(choice("field-50")->isChecked());
    EXPECT_DOUBLE_EQ(rig->controller.chosenPollPeriod(), 0.020);

    choice("standard")->trigger();
    makeWindow();
    EXPECT_TRUE(choice("standard")->isChecked());
    EXPECT_EQ(rig->controller.chosenPollPeriod(), 0.0);
}

TEST_F(PollPeriodOption, AKeyFromElsewhereIsTheStandardPeriod) {
    // The unknown key is stored before the window exists, so it is met while the options load. The
    // menu and the controller must both fall back to the standard.
    QSettings().setValue(QStringLiteral("poll/period"), QStringLiteral("every-hour"));
    makeWindow();
    EXPECT_TRUE(choice("standard")->isChecked());
    EXPECT_EQ(rig->controller.chosenPollPeriod(), 0.0);
}

TEST_F(PollPeriodOption, TheStatusBarShowsThePeriodOnlyWhilePolling) {
    makeWindow();
    // Taken before any polling, to show at the end that the period has a label apart from the
    // message.
    const QString message = statusLine().messageLabel()->text();
    EXPECT_EQ(shownPeriod(), QString());
    ASSERT_NO_FATAL_FAILURE(openAndPoll());
    // Polling switched on after the open: the timer's creation period.
    EXPECT_EQ(shownPeriod(), QStringLiteral("Polling 200 ms after each reply"));
    EXPECT_EQ(statusLine().pollPeriodLabel()->accessibleName(), QStringLiteral("Poll period"));

    choice("frame-29.97")->trigger();
    EXPECT_EQ(shownPeriod(), QStringLiteral("Polling every 33.4 ms"));
    EXPECT_EQ(statusLine().pollPeriodLabel()->accessibleDescription(),
              QStringLiteral("Polling every 33.4 ms"));
    // One period is 1.001 / 30 = 0.033367 s, and the extra microsecond covers rounding. A result
    // of 1 shows that the timer already running took on the new period.
    EXPECT_EQ(rig->timers.advance(1.001 / 30.0 + 1e-6), 1);

    rig->controller.switchAutoStatus(0);
    EXPECT_EQ(shownPeriod(), QString());
    // The line's own message is left as it was.
    EXPECT_EQ(statusLine().messageLabel()->text(), message);
}

TEST_F(PollPeriodOption, OpeningWithPollingOnShowsTheStandardTenMilliseconds) {
    makeWindow();
    // Here polling is switched on before the line opens, the reverse of openAndPoll(), and the
    // period shown is 10 ms where that order gives 200 ms.
    rig->controller.switchAutoStatus(1);
    EXPECT_EQ(shownPeriod(), QString()); // nothing is polled without a line
    rig->syscalls.openFd = 7;
    rig->controller.toggleLine();
    EXPECT_EQ(shownPeriod(), QStringLiteral("Polling 10 ms after each reply"));
    rig->controller.toggleLine(); // close
    EXPECT_EQ(shownPeriod(), QString());
}

} // namespace
} // namespace deckhand::test
