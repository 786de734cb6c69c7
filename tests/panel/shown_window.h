// SPDX-License-Identifier: MIT
// The window on a controller over fixed ports, shown offscreen, for the
// tests that drive it; and a port name of its own for an emulated deck.
#pragma once

#include "panel/deckhand_window.h"
#include "qt_test_app.h"
#include "support/fakes.h"

#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace deckhand::test {

// A fixture's window: `rig` and `window` for the test to drive; its
// exchanges wait on ReactorT (the window's own loop with QtReactor).
template <typename SyscallsT, typename ReactorT = RigReactor<SyscallsT>> class ShownWindow {
public:
    // A controller on `ports` with the real clock, and its window shown.
    void showWindow(std::vector<std::optional<std::string>> ports) {
        qtApp();
        rig = std::make_unique<ControllerOnFakes<SyscallsT, FixedPortFinder, ReactorT>>(
            std::move(ports));
        rig->clock.real = true;
        window = std::make_unique<DeckhandWindow>(rig->controller);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Ends as the program does, then drops the window before its controller.
    void closeWindow() {
        if (rig) rig->controller.shutDown();
        window.reset();
        rig.reset();
    }

    std::unique_ptr<ControllerOnFakes<SyscallsT, FixedPortFinder, ReactorT>> rig;
    std::unique_ptr<DeckhandWindow> window;
};

// A folder of its own holding "ttyDeck", a link to a deck's pseudo-terminal,
// so that the port's title in the pop-up is known; removed with the object.
class DeckLinkDir {
public:
    explicit DeckLinkDir(const std::string& target) {
        char dir[] = "/tmp/deckhand-panel-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        m_dir = dir;
        if (symlink(target.c_str(), deckLink().c_str()) != 0) m_dir.clear();
    }
    ~DeckLinkDir() {
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    }
    DeckLinkDir(const DeckLinkDir&) = delete;
    DeckLinkDir& operator=(const DeckLinkDir&) = delete;

    bool ok() const { return !m_dir.empty(); }
    const std::string& dir() const { return m_dir; }
    std::string deckLink() const { return m_dir + "/ttyDeck"; }
    // A name in the folder that leads nowhere.
    std::string goneLink() const { return m_dir + "/ttyGone"; }

private:
    std::string m_dir;
};

} // namespace deckhand::test
