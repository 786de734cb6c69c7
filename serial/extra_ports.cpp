// SPDX-License-Identifier: MIT
// Paths from the command line (an emulated deck's pseudo-terminal), after a finder's ports.
#include "serial/port_finder.h"

#include <utility>

namespace deckhand {

namespace {

class ExtraPortsIterator final : public PortIterator {
public:
    ExtraPortsIterator(std::unique_ptr<PortIterator> inner, const std::vector<std::string>& paths)
        : m_inner(std::move(inner)), m_paths(paths) {}

    bool next(std::optional<std::string>& path) override {
        if (m_inner != nullptr) {
            if (m_inner->next(path)) return true;
            // Not asked again once it has said it is done.
            m_inner.reset();
        }
        if (m_nextPath >= m_paths.size()) return false;
        path = m_paths[m_nextPath++];
        return true;
    }

private:
    std::unique_ptr<PortIterator> m_inner;
    std::vector<std::string> m_paths;
    size_t m_nextPath = 0;
};

class ExtraPortsFinder final : public PortFinder {
public:
    ExtraPortsFinder(std::unique_ptr<PortFinder> inner, std::vector<std::string> paths)
        : m_inner(std::move(inner)), m_paths(std::move(paths)) {}

    int createContext() override { return m_inner->createContext(); }
    int addMatch() override { return m_inner->addMatch(); }

    int scan(std::unique_ptr<PortIterator>& iterator) override {
        std::unique_ptr<PortIterator> inner;
        const int result = m_inner->scan(inner);
        if (result != 0) return result;
        iterator = std::make_unique<ExtraPortsIterator>(std::move(inner), m_paths);
        return 0;
    }

    const char* stepName(Step step) const override { return m_inner->stepName(step); }
    PortInfo describe(const std::string& path) override { return m_inner->describe(path); }

private:
    std::unique_ptr<PortFinder> m_inner;
    std::vector<std::string> m_paths;
};

} // namespace

std::unique_ptr<PortFinder> withExtraPorts(std::unique_ptr<PortFinder> inner,
                                           std::vector<std::string> paths) {
    if (paths.empty()) return inner;
    return std::make_unique<ExtraPortsFinder>(std::move(inner), std::move(paths));
}

} // namespace deckhand
