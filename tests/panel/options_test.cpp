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

TEST_F(OptionsTest, EveryChoiceIsKeptInTheOneStore) {
    makeWindow();
    action("actionConfirmRecordEject")->trigger();
    action("actionShowPollRows")->trigger();
    action("actionPollPeriod-frame-25")->trigger();
    const QSettings store;
    EXPECT_TRUE(store.value(QStringLiteral("options/confirmRecordEject")).toBool());
    EXPECT_FALSE(store.value(QStringLiteral("log/showPollRows")).toBool());
    EXPECT_EQ(store.value(QStringLiteral("poll/period")).toString(), QStringLiteral("frame-25"));
    EXPECT_EQ(loadOptions(*std::make_unique<QSettings>()), window->options());
}

// Confirm Record and Eject was kept in a store of its own before; what an
// operator chose there is still found.
TEST_F(OptionsTest, TheGuardChosenInTheEarlierStoreIsStillFound) {
    QSettings(QStringLiteral("Deckhand"), QStringLiteral("deckhand"))
        .setValue(QStringLiteral("options/confirmRecordEject"), true);
    makeWindow();
    EXPECT_TRUE(window->confirmsRecordAndEject());
    EXPECT_TRUE(action("actionConfirmRecordEject")->isChecked());

    // Chosen again, it is kept in the one store, which is read first.
    action("actionConfirmRecordEject")->trigger();
    EXPECT_FALSE(QSettings().value(QStringLiteral("options/confirmRecordEject"), true).toBool());
    makeWindow();
    EXPECT_FALSE(window->confirmsRecordAndEject());
}

} // namespace
} // namespace deckhand::test
