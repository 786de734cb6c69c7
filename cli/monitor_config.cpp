// SPDX-License-Identifier: MIT
// Reading the many-links monitor's YAML configuration.
#include "cli/monitor_config.h"

#include "serial/network_address.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

namespace deckhand::cli {

namespace {

// A file this large is no configuration.
constexpr std::streamsize kMaxConfigBytes = 1 << 20;

class Reader {
public:
    Reader(std::string file, std::vector<std::string>& errors)
        : m_file(std::move(file)), m_errors(errors) {}

    void say(const YAML::Node& node, const std::string& key, const std::string& what) {
        sayAt(node.Mark().line, key, what);
    }
    void sayAt(int line, const std::string& key, const std::string& what) {
        m_errors.push_back(m_file + ':' + std::to_string(line < 0 ? 1 : line + 1) + ": " + key +
                           ": " + what);
    }

    // Every key of `map` one of `known`, none twice.
    void checkKeys(const YAML::Node& map, const std::string& prefix,
                   std::initializer_list<const char*> known) {
        std::set<std::string> seen;
        for (auto it = map.begin(); it != map.end(); ++it) {
            const std::string key = it->first.IsScalar() ? it->first.Scalar() : "?";
            std::string path = prefix;
            if (!path.empty()) path += '.';
            path += key;
            bool ok = false;
            for (const char* k : known)
                ok = ok || key == k;
            if (!ok) {
                std::string list;
                for (const char* k : known)
                    list += (list.empty() ? "" : ", ") + std::string(k);
                say(it->first, path, "unknown key (known: " + list + ")");
            } else if (!seen.insert(key).second) {
                say(it->first, path, "given twice");
            }
        }
    }

    bool text(const YAML::Node& node, const std::string& key, std::string& out) {
        if (!node.IsScalar() || node.Scalar().empty()) {
            say(node, key, "expected a non-empty text");
            return false;
        }
        out = node.Scalar();
        return true;
    }

    // A device path (its folder must exist: the device itself may come later)
    // or a network port name.
    void port(const YAML::Node& node, const std::string& key, std::vector<std::string>& out) {
        std::string path;
        if (!text(node, key, path)) return;
        if (!networkScheme(path).empty()) {
            std::string problem;
            if (!parseNetworkAddress(path, &problem)) {
                say(node, key, "not a network port: " + problem);
                return;
            }
        } else if (path.front() != '/') {
            say(node, key,
                "expected an absolute device path, tcp://HOST:PORT or rfc2217://HOST:PORT");
            return;
        } else if (!folderExists(path)) {
            say(node, key, "no such folder: " + folderOf(path));
            return;
        }
        out.push_back(path);
    }

    // An output file: absolute or relative, its folder must exist.
    void output(const YAML::Node& node, const std::string& key, std::string& out) {
        std::string path;
        if (!text(node, key, path)) return;
        if (!folderExists(path)) {
            say(node, key, "no such folder: " + folderOf(path));
            return;
        }
        out = path;
    }

    void link(const YAML::Node& node, size_t index, std::set<std::string>& names,
              MonitorConfig& config) {
        const std::string prefix = "links[" + std::to_string(index) + "]";
        if (!node.IsMap()) {
            say(node, prefix, "expected a map with name, ports and optionally jsonl, pcap");
            return;
        }
        checkKeys(node, prefix, {"name", "ports", "jsonl", "pcap"});
        LinkConfig link;
        const YAML::Node name = node["name"];
        if (!name) {
            say(node, prefix + ".name", "missing");
        } else if (text(name, prefix + ".name", link.name)) {
            if (!goodName(link.name))
                say(name, prefix + ".name",
                    "use 1 to 64 letters, digits, '_', '-', '.' or ':' (it is a label)");
            else if (!names.insert(link.name).second)
                say(name, prefix + ".name", "the link name '" + link.name + "' is used twice");
        }
        const YAML::Node ports = node["ports"];
        if (!ports) {
            say(node, prefix + ".ports",
                "missing (one port carrying both directions, or the commands' then the replies')");
        } else if (ports.IsScalar()) {
            port(ports, prefix + ".ports", link.ports);
        } else if (ports.IsSequence() && (ports.size() == 1 || ports.size() == 2)) {
            for (size_t i = 0; i < ports.size(); ++i)
                port(ports[i], prefix + ".ports[" + std::to_string(i) + "]", link.ports);
            if (link.ports.size() == 2 && link.ports[0] == link.ports[1])
                say(ports, prefix + ".ports", "the same port twice");
        } else {
            say(ports, prefix + ".ports", "expected a port, or a list of one or two ports");
        }
        if (const YAML::Node jsonl = node["jsonl"]) output(jsonl, prefix + ".jsonl", link.jsonl);
        if (const YAML::Node pcap = node["pcap"]) output(pcap, prefix + ".pcap", link.pcap);
        config.links.push_back(std::move(link));
    }

    void metrics(const YAML::Node& node, MonitorConfig& config) {
        std::string text;
        if (!node.IsScalar() || node.Scalar().empty()) {
            say(node, "metrics", "expected PORT or HOST:PORT");
            return;
        }
        text = node.Scalar();
        std::string host = config.metricsHost;
        std::string port = text;
        const size_t colon = text.rfind(':');
        if (colon != std::string::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
        }
        const std::string problem = networkAddressProblem(host, port);
        if (host.empty() || !problem.empty()) {
            say(node, "metrics",
                "expected PORT or HOST:PORT" + (problem.empty() ? "" : " (" + problem + ")"));
            return;
        }
        config.metricsHost = host;
        config.metricsPort = std::stoi(port);
    }

    template <class T>
    bool number(const YAML::Node& node, const std::string& key, T low, T high, T& out) {
        T value{};
        if (!node.IsScalar() || !YAML::convert<T>::decode(node, value) || value < low ||
            value > high) {
            std::ostringstream range;
            range << "expected a number from " << low << " to " << high;
            say(node, key, range.str());
            return false;
        }
        out = value;
        return true;
    }

private:
    static bool goodName(const std::string& name) {
        if (name.size() > 64) return false;
        for (const char ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '-' &&
                ch != '.' && ch != ':')
                return false;
        return true;
    }
    static std::string folderOf(const std::string& path) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }
    static bool folderExists(const std::string& path) {
        struct stat st {};
        return ::stat(folderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    std::string m_file;
    std::vector<std::string>& m_errors;
};

} // namespace

MonitorConfig readMonitorConfig(const std::string& path, std::vector<std::string>& errors) {
    MonitorConfig config;
    Reader reader(path, errors);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reader.sayAt(0, "(file)", std::string("cannot be read: ") + std::strerror(errno));
        return config;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        reader.sayAt(0, "(file)", "not a regular file");
        return config;
    }
    std::string content(static_cast<size_t>(kMaxConfigBytes) + 1, '\0');
    in.read(content.data(), kMaxConfigBytes + 1);
    if (in.bad()) {
        reader.sayAt(0, "(file)", std::string("cannot be read: ") + std::strerror(errno));
        return config;
    }
    content.resize(static_cast<size_t>(in.gcount()));
    if (static_cast<std::streamsize>(content.size()) > kMaxConfigBytes) {
        reader.sayAt(0, "(file)", "larger than 1 MiB");
        return config;
    }
    YAML::Node root;
    try {
        root = YAML::Load(content);
    } catch (const YAML::Exception& e) {
        reader.sayAt(e.mark.line, "(yaml)", e.msg);
        return config;
    }
    if (!root.IsMap()) {
        reader.say(root, "(top)",
                   "expected a map with links and optionally metrics, "
                   "retry_seconds, realtime_priority");
        return config;
    }
    reader.checkKeys(root, "", {"links", "metrics", "retry_seconds", "realtime_priority"});
    if (const YAML::Node metrics = root["metrics"]) reader.metrics(metrics, config);
    if (const YAML::Node retry = root["retry_seconds"])
        reader.number(retry, "retry_seconds", 0.1, 3600.0, config.retrySeconds);
    if (const YAML::Node priority = root["realtime_priority"])
        reader.number(priority, "realtime_priority", 0, 99, config.realtimePriority);
    const YAML::Node links = root["links"];
    if (!links) {
        reader.say(root, "links", "missing (a list of links, each with a name and its ports)");
    } else if (!links.IsSequence() || links.size() == 0) {
        reader.say(links, "links", "expected a list of one or more links");
    } else if (links.size() > kMaxLinks) {
        reader.say(links, "links", "at most " + std::to_string(kMaxLinks) + " links");
    } else {
        std::set<std::string> names;
        for (size_t i = 0; i < links.size(); ++i)
            reader.link(links[i], i, names, config);
    }
    return config;
}

} // namespace deckhand::cli
