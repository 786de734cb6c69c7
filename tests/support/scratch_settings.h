// SPDX-License-Identifier: MIT
// QSettings kept in a scratch folder of the test's own while it lives, never the user's.
#pragma once

#include <QSettings>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace deckhand::test {

// Points the application's QSettings at a new empty folder under /tmp;
// clears it and removes the folder at the end.
class ScratchSettings {
public:
    explicit ScratchSettings(const std::string& name) {
        std::string pattern = "/tmp/deckhand-" + name + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no scratch folder for the settings");
        m_dir = pattern;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(m_dir));
        QSettings().clear();
    }
    ~ScratchSettings() {
        QSettings().clear();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    ScratchSettings(const ScratchSettings&) = delete;
    ScratchSettings& operator=(const ScratchSettings&) = delete;

    const std::string& path() const { return m_dir; }

private:
    std::string m_dir;
};

} // namespace deckhand::test
