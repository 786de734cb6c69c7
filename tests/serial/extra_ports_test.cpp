// SPDX-License-Identifier: MIT
// The operator's extra ports come after a finder's, and its failures pass through.
#include "serial/port_finder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace deckhand {
namespace {

using Ports = std::vector<std::optional<std::string>>;

// Yields a fixed list of ports, and fails the step it is told to fail.
class FakePortFinder : public PortFinder {
public:
    struct Calls {
        int context = 0, match = 0, scan = 0;
    };

    FakePortFinder(Ports ports, Calls& calls) : m_ports(std::move(ports)), m_calls(calls) {}

    int createContext() override {
        ++m_calls.context;
        return failing == Context ? failure : 0;
    }
    int addMatch() override {
        ++m_calls.match;
        return failing == Match ? failure : 0;
    }
    int scan(std::unique_ptr<PortIterator>& iterator) override {
        ++m_calls.scan;
        if (failing == Scan) return failure;
        iterator = std::make_unique<ListIterator>(m_ports);
        return 0;
    }
    const char* stepName(Step step) const override {
        static const char* const names[] = {"fake_context", "fake_match", "fake_scan"};
        return names[step];
    }

    std::optional<Step> failing;
    int failure = 0;

private:
    class ListIterator : public PortIterator {
    public:
        explicit ListIterator(Ports ports) : m_ports(std::move(ports)) {}
        bool next(std::optional<std::string>& path) override {
            if (m_next >= m_ports.size()) return false;
            path = m_ports[m_next++];
            return true;
        }

    private:
        Ports m_ports;
        size_t m_next = 0;
    };

    Ports m_ports;
    Calls& m_calls;
};

// Runs the three steps and walks the ports, as discovery does.
Ports discover(PortFinder& finder) {
    EXPECT_EQ(finder.createContext(), 0);
    EXPECT_EQ(finder.addMatch(), 0);
    std::unique_ptr<PortIterator> iterator;
    EXPECT_EQ(finder.scan(iterator), 0);
    Ports ports;
    if (!iterator) return ports;
    std::optional<std::string> path;
    while (ports.size() < 1000 && iterator->next(path))
        ports.push_back(path);
    // A finished walk stays finished.
    EXPECT_FALSE(iterator->next(path));
    return ports;
}

TEST(ExtraPorts, InnerPortsComeFirstThenTheExtrasInOrder) {
    struct Case {
        const char* what;
        Ports inner;
        std::vector<std::string> extras;
        Ports expected;
    };
    const Case cases[] = {
        {"both",
         {"/dev/ttyUSB0", std::nullopt, "/dev/ttyACM0"},
         {"/dev/pts/7", "/tmp/deck"},
         {"/dev/ttyUSB0", std::nullopt, "/dev/ttyACM0", "/dev/pts/7", "/tmp/deck"}},
        {"no inner ports", {}, {"/dev/pts/3", "/dev/pts/1"}, {"/dev/pts/3", "/dev/pts/1"}},
        {"an extra the enumeration also found",
         {"/dev/ttyS0"},
         {"/dev/ttyS0"},
         {"/dev/ttyS0", "/dev/ttyS0"}},
        {"no extras", {"/dev/ttyS0", "/dev/ttyUSB1"}, {}, {"/dev/ttyS0", "/dev/ttyUSB1"}},
        {"nothing at all", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePortFinder::Calls calls;
        auto finder = withExtraPorts(std::make_unique<FakePortFinder>(c.inner, calls), c.extras);
        EXPECT_EQ(discover(*finder), c.expected);
        EXPECT_EQ(calls.context, 1);
        EXPECT_EQ(calls.match, 1);
        EXPECT_EQ(calls.scan, 1);
    }
}

TEST(ExtraPorts, NoExtrasLeavesTheInnerFinderItself) {
    FakePortFinder::Calls calls;
    auto inner = std::make_unique<FakePortFinder>(Ports{"/dev/ttyS0"}, calls);
    PortFinder* const innerAddress = inner.get();
    EXPECT_EQ(withExtraPorts(std::move(inner), {}).get(), innerAddress);
}

TEST(ExtraPorts, PassesAFailingStepThroughUnchanged) {
    struct Case {
        PortFinder::Step step;
        int failure;
        const char* name;
        FakePortFinder::Calls expectedCalls;
    };
    const Case cases[] = {
        {PortFinder::Context, -ENOMEM, "fake_context", {1, 0, 0}},
        {PortFinder::Match, -EINVAL, "fake_match", {1, 1, 0}},
        {PortFinder::Scan, -EACCES, "fake_scan", {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortFinder::Calls calls;
        auto inner = std::make_unique<FakePortFinder>(Ports{"/dev/ttyS0"}, calls);
        inner->failing = c.step;
        inner->failure = c.failure;
        auto finder = withExtraPorts(std::move(inner), {"/dev/pts/2"});

        // Stop at the first failing step, as discovery does.
        std::unique_ptr<PortIterator> iterator;
        int result = finder->createContext();
        if (result == 0) result = finder->addMatch();
        if (result == 0) result = finder->scan(iterator);
        EXPECT_EQ(result, c.failure);
        EXPECT_EQ(iterator, nullptr);
        EXPECT_EQ(calls.context, c.expectedCalls.context);
        EXPECT_EQ(calls.match, c.expectedCalls.match);
        EXPECT_EQ(calls.scan, c.expectedCalls.scan);
        EXPECT_STREQ(finder->stepName(c.step), c.name);
    }
}

TEST(ExtraPorts, ForwardsStepNames) {
    FakePortFinder::Calls calls;
    auto finder = withExtraPorts(std::make_unique<FakePortFinder>(Ports{}, calls), {"/dev/pts/0"});
    EXPECT_STREQ(finder->stepName(PortFinder::Context), "fake_context");
    EXPECT_STREQ(finder->stepName(PortFinder::Match), "fake_match");
    EXPECT_STREQ(finder->stepName(PortFinder::Scan), "fake_scan");
}

} // namespace
} // namespace deckhand
