// SPDX-License-Identifier: MIT
// The doctor's battery on the reactor: listen, device type, other settings,
// status, timing; then the line closed and put back.
#include "app/line_doctor.h"

#include "app/exchange_engine.h"
#include "app/line_state.h"
#include "protocol/messages.h"
#include "serial/port_info.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace deckhand {
namespace {

// The whole battery stays within this, whatever the line does.
constexpr uint64_t kBatteryBoundUs = 14'500'000;
constexpr int kDeviceTypeTries = 3;
constexpr uint64_t kServerSettleUs = 50'000;

bool inKind(const Heard& heard) {
    return heard.kind == Heard::Kind::Status || heard.kind == Heard::Kind::Reply;
}

} // namespace

struct LineDoctor::Run {
    Run(LineDoctor& doctor, std::string path, FindingSink found, Done done)
        : owner(doctor), path(std::move(path)), port(portKindOf(this->path)),
          found(std::move(found)), done(std::move(done)),
          engine(doctor.m_reactor, doctor.m_calls, doctor.m_clock) {}

    LineDoctor& owner;
    std::string path;
    PortKind port;
    FindingSink found;
    Done done;
    ExchangeEngine engine;
    OpenLine line;
    struct termios protocolSettings {};
    std::array<uint8_t, 32> buffer{};
    DoctorResult result;
    uint64_t startUs = 0;
    Reactor::Handle cap = 0;
    Reactor::Handle bound = 0;
    bool finished = false;
    // Expires with the run, for what the loop runs after it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    std::vector<Heard> unasked;
    std::vector<Heard> first;
    std::vector<findings::SettingTry> tries;
    size_t nextSetting = 0;
    int untaken = 0;
    std::string refusal;
    Heard deviceType;
    std::vector<uint64_t> trips;
    int failed = 0;
    int sensesLeft = 0;

    Syscalls& calls() { return owner.m_calls; }
    Reactor& reactor() { return owner.m_reactor; }
    uint64_t now() { return owner.m_clock.microseconds(); }

    // Runs `next` from the loop unless the run has ended by then.
    void later(std::function<void()> next) {
        reactor().post([token = std::weak_ptr<bool>(alive), next = std::move(next)] {
            if (!token.expired()) next();
        });
    }

    void add(const Finding& finding) {
        result.findings.push_back(finding);
        if (found) found(finding);
    }

    void begin();
    void listen();
    void deviceTypeTry();
    void settingTry();
    void settingsDone();
    void status();
    void sense();
    void finish();
    // The device went away mid-battery: said, and the battery ends.
    void lost(const LineLoss& loss);
    // One exchange: `message` written (nothing for a listen) and one reply
    // read; `capUs` ends the wait early (0: the reception's own deadline).
    void exchange(Bytes message, uint64_t capUs, std::function<void(const Heard&)> then);
};

void LineDoctor::Run::exchange(Bytes message, uint64_t capUs,
                               std::function<void(const Heard&)> then) {
    const uint64_t sentAt = now();
    if (!message.empty()) {
        LineLoss loss;
        ++result.exchanges;
        if (sendMessage(calls(), line.fd, message, &loss) != static_cast<ssize_t>(message.size())) {
            if (loss.gone) {
                lost(loss);
                return;
            }
            // A write the line did not take: said as nothing back.
            later([then = std::move(then)] { then(Heard{}); });
            return;
        }
    }
    auto shared = std::make_shared<std::function<void(const Heard&)>>(std::move(then));
    engine.receive(line.fd, buffer, [this, message, sentAt, shared](const Reply& reply) {
        reactor().cancel(cap);
        cap = 0;
        if (reply.loss.gone) {
            lost(reply.loss);
            return;
        }
        const size_t count = static_cast<size_t>(std::max(reply.count, 0));
        const Heard heard = hear(message, Bytes(buffer.data(), count), reply,
                                 reply.stopTime > sentAt ? reply.stopTime - sentAt : 0);
        (*shared)(heard);
    });
    if (capUs != 0)
        cap = reactor().after(capUs, [this, shared] {
            cap = 0;
            engine.abandon();
            (*shared)(Heard{});
        });
}

void LineDoctor::Run::begin() {
    startUs = now();
    bound = reactor().after(kBatteryBoundUs, [this] {
        bound = 0;
        add({Severity::Warning, FindingKind::Timing,
             "The battery ran out of time before it was done.",
             "stopped after " + std::to_string(kBatteryBoundUs / 1000) + " ms",
             "Run it again; if it stops again, the line answers too slowly to diagnose."});
        finish();
    });
    const OpenResult opened = openLine(calls(), path.c_str());
    line = opened.line;
    if (!opened.ok()) {
        const std::string holder =
            heldByAnother(opened.failedAt, opened.error) ? deviceHolder(path) : std::string();
        add(findings::openFailed(path, opened.failedAt, opened.error, calls().failureReason(),
                                 holder));
        result.unusable = true;
        finish();
        return;
    }
    protocolSettings = protocolLineSettings(line.original);
    calls().tcflush(line.fd, TCIFLUSH);
    listen();
}

void LineDoctor::Run::listen() {
    exchange({}, owner.m_options.listenUs, [this](const Heard& heard) {
        if (heard.anyBytes()) unasked.push_back(heard);
        if (const std::optional<Finding> controller = findings::unasked(unasked)) {
            add(*controller);
            finish();
            return;
        }
        deviceTypeTry();
    });
}

void LineDoctor::Run::deviceTypeTry() {
    exchange(kDeviceTypeRequestMsg, 0, [this](const Heard& heard) {
        first.push_back(heard);
        if (heard.kind == Heard::Kind::DeviceType) {
            deviceType = heard;
            result.model = heard.model;
            status();
            return;
        }
        if (static_cast<int>(first.size()) < kDeviceTypeTries) {
            deviceTypeTry();
            return;
        }
        if (const std::optional<Finding> finding = findings::firstContact(first)) {
            add(*finding);
            finish();
            return;
        }
        if (port == PortKind::Tcp) {
            settingsDone();
            return;
        }
        settingTry();
    });
}

void LineDoctor::Run::settingTry() {
    if (nextSetting >= otherSettings().size()) {
        settingsDone();
        return;
    }
    const LineSetting setting = otherSettings()[nextSetting++];
    struct termios attrs = withSetting(protocolSettings, setting);
    // Parity and framing errors read as 00 during the tries, so that a reply
    // read at the wrong parity cannot pass for a clean one.
    attrs.c_iflag |= INPCK;
    attrs.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | PARMRK);
    if (calls().tcsetattr(line.fd, TCSANOW, &attrs) != 0) {
        const int error = errno;
        const std::string reason = calls().failureReason();
        if (port == PortKind::Rfc2217) {
            // The server says no to this and, most likely, to the rest.
            refusal = reason.empty() ? std::strerror(error) : reason;
            settingsDone();
            return;
        }
        // A port that cannot take this setting (a pseudo-terminal refuses
        // even parity): the next one.
        ++untaken;
        settingTry();
        return;
    }
    const auto ask = [this, setting] {
        cap = 0;
        exchange(kDeviceTypeRequestMsg, owner.m_options.tryUs, [this, setting](const Heard& heard) {
            tries.push_back({setting, heard});
            if (heard.kind == Heard::Kind::DeviceType) {
                settingsDone();
                return;
            }
            settingTry();
        });
    };
    // A serial server answers a setting before its port has taken it.
    if (port == PortKind::Rfc2217)
        cap = reactor().after(kServerSettleUs, ask);
    else
        ask();
}

void LineDoctor::Run::settingsDone() {
    if (!tries.empty() || !refusal.empty()) calls().tcsetattr(line.fd, TCSANOW, &protocolSettings);
    for (const Finding& finding : findings::afterSettings(first, tries, port, refusal, untaken))
        add(finding);
    finish();
}

void LineDoctor::Run::status() {
    exchange(kStatusSenseMsg, 0, [this](const Heard& heard) {
        if (const std::optional<Finding> local = findings::local(heard)) add(*local);
        sensesLeft = owner.m_options.timingSenses;
        sense();
    });
}

void LineDoctor::Run::sense() {
    if (sensesLeft <= 0) {
        const RoundTrips figures = roundTrips(trips, failed);
        result.trips = figures;
        const std::optional<int> timer = port == PortKind::Device
                                             ? readLatencyTimer(owner.m_options.sysfsRoot, path)
                                             : std::nullopt;
        const bool faultBefore = result.anyFault();
        std::vector<Finding> timing = findings::timing(figures, port, timer);
        const bool late = !timing.empty() && timing.front().kind == FindingKind::Late;
        if (!faultBefore && !late) add(findings::healthy(deviceType, figures));
        for (const Finding& finding : timing)
            add(finding);
        finish();
        return;
    }
    const Bytes message =
        sensesLeft-- % 2 == 0 ? Bytes(kStatusSenseMsg) : Bytes(kCurrTimeSenseLTCMsg);
    exchange(message, 0, [this](const Heard& heard) {
        if (inKind(heard))
            trips.push_back(heard.roundTripUs);
        else
            ++failed;
        sense();
    });
}

void LineDoctor::Run::lost(const LineLoss& loss) {
    result.unusable = true;
    add({Severity::Fault, FindingKind::OpenFailed,
         "The port went away during the battery (device unplugged?).",
         loss.error != 0 ? std::string("the line failed: ") + std::strerror(loss.error)
                         : std::string("the line hung up"),
         "Plug the adapter in again, check the server, and run the diagnosis again."});
    // From the loop: this may be inside the engine's own callback.
    later([this] { finish(); });
}

void LineDoctor::Run::finish() {
    if (finished) return;
    finished = true;
    reactor().cancel(cap);
    reactor().cancel(bound);
    cap = bound = 0;
    engine.abandon();
    if (line.fd >= 0) {
        const CloseResult closed = closeLine(calls(), line);
        if (closed.restoreError != 0)
            add({Severity::Warning, FindingKind::NotRestored,
                 "The port's settings could not be put back as they were.",
                 std::string("restoring them failed: ") + std::strerror(closed.restoreError),
                 "Unplug and replug the adapter, or set the port again before the next program "
                 "uses it."});
    }
    result.elapsedUs = now() - startUs;
    // The run is ended from the loop, after this callback has returned.
    std::weak_ptr<bool> alive = owner.m_alive;
    LineDoctor* doctor = &owner;
    reactor().post([alive, doctor] {
        if (alive.expired() || !doctor->m_run || !doctor->m_run->finished) return;
        std::unique_ptr<Run> run = std::move(doctor->m_run);
        if (run->done) run->done(run->result);
    });
}

LineDoctor::LineDoctor(Syscalls& calls, Clock& clock, Reactor& reactor)
    : LineDoctor(calls, clock, reactor, Options{}) {}

LineDoctor::LineDoctor(Syscalls& calls, Clock& clock, Reactor& reactor, Options options)
    : m_calls(calls), m_clock(clock), m_reactor(reactor), m_options(std::move(options)),
      m_alive(std::make_shared<bool>(true)) {}

LineDoctor::~LineDoctor() {
    cancel();
}

void LineDoctor::start(const std::string& path, FindingSink found, Done done) {
    cancel();
    m_run = std::make_unique<Run>(*this, path, std::move(found), std::move(done));
    m_run->begin();
}

void LineDoctor::cancel() {
    if (!m_run) return;
    m_run->found = nullptr;
    m_run->done = nullptr;
    m_run->finish();
    m_run.reset();
}

} // namespace deckhand
