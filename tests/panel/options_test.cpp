// SPDX-License-Identifier: MIT
// The Options menu: today's behaviour by default, choices kept with QSettings.
#include "app/serial_controller.h"
#include "panel/deckhand_window.h"
#include "panel/options.h"
#include "qt_test_app.h"
#include "support/fakes.h"
#include "support/scratch_settings.h"

#include <QAction>
#include <QCheckBox>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace deckhand::test {
namespace {

// QSettings in a scratch directory of the test's own.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        settings.emplace("options");
    }
    void TearDown() override {
        window.reset();
        rig.reset();
        settings.reset();
    }
    void makeWindow() {
        window.reset();
        rig = std::make_unique<ControllerOnFakes<RecordingSyscalls>>();
        window = std::make_unique<DeckhandWindow>(rig->controller);
    }
    QAction* action(const char* name) {
        return window->findChild<QAction*>(QString::fromLatin1(name));
    }

    std::optional<ScratchSettings> settings;
    std::unique_ptr<ControllerOnFakes<RecordingSyscalls>> rig;
    std::unique_ptr<DeckhandWindow> window;
};

TEST_F(OptionsTest, DefaultsAreTodaysBehaviour) {
    makeWindow();
    EXPECT_TRUE(window->options().showPollRows);
    EXPECT_TRUE(window->options().releaseInBackground);
    EXPECT_TRUE(action("actionShowPollRows")->isChecked());
    EXPECT_TRUE(action("actionReleaseInBackground")->isChecked());
    EXPECT_FALSE(window->exchangeLog().hidePollsBox()->isChecked());
}

TEST_F(OptionsTest, ChoicesAreKeptForTheNextWindow) {
    makeWindow();
    action("actionShowPollRows")->trigger();
    action("actionReleaseInBackground")->trigger();
    EXPECT_TRUE(window->exchangeLog().hidePollsBox()->isChecked());
    EXPECT_TRUE(window->exchangeLog().filter().hidePolls());

    makeWindow();
    EXPECT_FALSE(window->options().showPollRows);
    EXPECT_FALSE(window->options().releaseInBackground);
    EXPECT_FALSE(action("actionShowPollRows")->isChecked());
    EXPECT_TRUE(window->exchangeLog().hidePollsBox()->isChecked());

    // The log's own check box is the same choice.
    window->exchangeLog().hidePollsBox()->click();
    EXPECT_TRUE(action("actionShowPollRows")->isChecked());
    QSettings settings;
    EXPECT_TRUE(loadOptions(settings).showPollRows);
    EXPECT_FALSE(loadOptions(settings).releaseInBackground);
}

} // namespace
} // namespace deckhand::test
