// SPDX-License-Identifier: MIT
// Where device profiles are found: the shipped folders, a profile by name, the list of them.
#include "emulator/profile.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <set>
#include <unistd.h>

namespace deckhand::emulator {

namespace {

std::string programFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

bool isProfileName(const std::string& text) {
    return !text.empty() && text.find('/') == std::string::npos &&
           text.find('.') == std::string::npos;
}

} // namespace

std::vector<std::string> profileFolders() {
    std::vector<std::string> folders;
    const std::string program = programFolder();
    if (!program.empty()) folders.push_back(program + "/../share/deckhand/profiles");
#ifdef DECKHAND_PROFILE_SOURCE_DIR
    folders.emplace_back(DECKHAND_PROFILE_SOURCE_DIR);
#endif
    return folders;
}

std::optional<std::string> findProfile(const std::string& nameOrFile) {
    if (!isProfileName(nameOrFile)) return nameOrFile;
    for (const std::string& folder : profileFolders()) {
        std::string path = folder;
        path += '/';
        path += nameOrFile;
        path += ".yaml";
        if (access(path.c_str(), F_OK) == 0) return path;
    }
    return std::nullopt;
}

std::vector<ProfileEntry> listProfiles() {
    std::vector<ProfileEntry> found;
    std::set<std::string> seen;
    for (const std::string& folder : profileFolders()) {
        DIR* listing = opendir(folder.c_str());
        if (!listing) continue;
        std::vector<std::string> names;
        while (const dirent* entry = readdir(listing)) {
            const std::string file = entry->d_name;
            if (file.size() > 5 && file.ends_with(".yaml"))
                names.push_back(file.substr(0, file.size() - 5));
        }
        closedir(listing);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!seen.insert(name).second) continue;
            ProfileEntry item{name, folder, ""};
            item.path += '/';
            item.path += name;
            item.path += ".yaml";
            try {
                const YAML::Node root = YAML::LoadFile(item.path);
                if (root.IsMap() && root["description"] && root["description"].IsScalar())
                    item.description = root["description"].Scalar();
            } catch (const YAML::Exception&) {
                item.description = "(cannot be read)";
            }
            found.push_back(item);
        }
    }
    return found;
}

} // namespace deckhand::emulator
