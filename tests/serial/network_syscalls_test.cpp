// SPDX-License-Identifier: MIT
// Network lines under the syscall seam: failures to connect in words, the
// RFC 2217 settings checked against a real ser2net's pseudo-terminal and
// against a scripted server that refuses them, and servers that drop the
// connection or never answer. Loopback only.
#include "serial/exchange.h"
#include "serial/line.h"
#include "serial/network_syscalls.h"
#include "serial/telnet.h"
#include "support/deck_on_pty.h"
#include "support/ser2net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace deckhand::test {
namespace {

using namespace deckhand::telnet;
using ByteList = std::vector<uint8_t>;

// A listening socket on 127.0.0.1 and a thread that serves one connection by
// a script: how to answer the COM-PORT option and the settings, what to send
// once the first data byte has come, or to drop the connection at once.
class ScriptedServer {
public:
    enum class ComPort { Accept, Refuse, Silent };
    struct Script {
        ComPort comPort = ComPort::Accept;
        // Answer to a setting by its code, when it should differ from the request.
        std::vector<std::pair<uint8_t, ByteList>> answers;
        std::vector<ByteList> chunks; // sent one by one, 30 ms apart, after data came
        bool drop = false;            // close as soon as the connection is taken
        bool telnet = true;           // strip Telnet from what comes in
    };

    explicit ScriptedServer(Script script) : m_script(std::move(script)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) ::close(m_listener);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return m_port; }
    std::string url(const char* scheme) const {
        return std::string(scheme) + "127.0.0.1:" + std::to_string(m_port);
    }
    ByteList data() const {
        const std::lock_guard lock(m_mutex);
        return m_data;
    }

private:
    void send(int fd, const ByteList& bytes) {
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    void serve() {
        int fd = -1;
        while (!m_stop && fd < 0) {
            struct pollfd waiting {
                m_listener, POLLIN, 0
            };
            if (::poll(&waiting, 1, 20) == 1)
                fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0) return;
        if (m_script.drop) {
            ::close(fd);
            return;
        }
        Reader reader;
        size_t nextChunk = 0;
        bool dataCame = false;
        while (!m_stop) {
            struct pollfd waiting {
                fd, POLLIN, 0
            };
            if (::poll(&waiting, 1, dataCame && nextChunk < m_script.chunks.size() ? 30 : 20) ==
                1) {
                std::array<uint8_t, 512> chunk{};
                const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
                if (got <= 0) break;
                ByteList data;
                std::vector<Event> events;
                const Bytes bytes(chunk.data(), static_cast<size_t>(got));
                if (m_script.telnet)
                    reader.feed(bytes, data, events);
                else
                    data.assign(bytes.begin(), bytes.end());
                for (const Event& event : events)
                    answer(fd, event);
                if (!data.empty()) {
                    dataCame = true;
                    const std::lock_guard lock(m_mutex);
                    m_data.insert(m_data.end(), data.begin(), data.end());
                }
            } else if (dataCame && nextChunk < m_script.chunks.size()) {
                send(fd, m_script.chunks[nextChunk++]);
            }
        }
        ::close(fd);
    }

    void answer(int fd, const Event& event) {
        if (event.kind == Event::Kind::Command && event.verb == kWILL &&
            event.option == kComPortOption) {
            if (m_script.comPort == ComPort::Accept) send(fd, command(kDO, kComPortOption));
            if (m_script.comPort == ComPort::Refuse) send(fd, command(kDONT, kComPortOption));
            return;
        }
        if (event.kind != Event::Kind::Subnegotiation || event.data.empty()) return;
        ByteList reply{static_cast<uint8_t>(event.data[0] + kServerOffset)};
        ByteList value(event.data.begin() + 1, event.data.end());
        for (const auto& [code, changed] : m_script.answers)
            if (code == event.data[0]) value = changed;
        reply.insert(reply.end(), value.begin(), value.end());
        send(fd, subnegotiation(kComPortOption, reply));
    }

    Script m_script;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    ByteList m_data;
};

using ComPort = ScriptedServer::ComPort;

ScriptedServer::Script script(ComPort comPort,
                              std::vector<std::pair<uint8_t, ByteList>> answers = {},
                              std::vector<ByteList> chunks = {}, bool drop = false,
                              bool telnet = true) {
    return ScriptedServer::Script{comPort, std::move(answers), std::move(chunks), drop, telnet};
}

struct FailureCase {
    const char* name;
    ScriptedServer::Script script;
    OpenStage stage;
    int error;
    const char* reason; // HOST stands for 127.0.0.1:PORT
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class NetworkOpenFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(NetworkOpenFailure, NamesTheStepAndSaysWhyInWords) {
    const FailureCase& c = GetParam();
    ScriptedServer server(c.script);
    ASSERT_NE(server.port(), 0);
    NetworkSyscalls calls;
    OpenResult result = openLine(calls, server.url("rfc2217://").c_str());
    EXPECT_EQ(result.failedAt, c.stage);
    EXPECT_EQ(result.error, c.error);
    std::string expected = c.reason;
    expected.replace(expected.find("HOST"), 4, "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(calls.failureReason(), expected);
    EXPECT_GE(result.line.fd, 0); // left for the caller to close
    EXPECT_TRUE(calls.isNetworkLine(result.line.fd));
    closeLine(calls, result.line);
    EXPECT_EQ(result.line.fd, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, NetworkOpenFailure,
    ::testing::Values(
        FailureCase{"RefusesTheOption", script(ComPort::Refuse), OpenStage::SetAttributes, EPROTO,
                    "HOST refused the COM-PORT option (RFC 2217)"},
        FailureCase{"SetsAnotherSpeed",
                    script(ComPort::Accept, {{kSetBaudRate, {0x00, 0x00, 0x25, 0x80}}}),
                    OpenStage::SetAttributes, EPROTO, "HOST set 9600 baud when asked for 38400"},
        FailureCase{"RefusesOddParity", script(ComPort::Accept, {{kSetParity, {kParityNone}}}),
                    OpenStage::SetAttributes, EPROTO, "HOST refused odd parity"},
        FailureCase{"RefusesEightBits", script(ComPort::Accept, {{kSetDataSize, {7}}}),
                    OpenStage::SetAttributes, EPROTO, "HOST refused 8 data bits"},
        FailureCase{"NeverAnswers", script(ComPort::Silent), OpenStage::SetAttributes, ETIMEDOUT,
                    "no answer from HOST to the COM-PORT option within 3 s"},
        FailureCase{"Drops", script(ComPort::Accept, {}, {}, true), OpenStage::SetAttributes,
                    ECONNRESET, "HOST closed the connection"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkOpen, ARefusedConnectionAndABadNameSayWhy) {
    NetworkSyscalls calls;
    const int port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    OpenResult refused = openLine(calls, url.c_str());
    EXPECT_EQ(refused.failedAt, OpenStage::Open);
    EXPECT_EQ(refused.error, ECONNREFUSED);
    EXPECT_EQ(calls.failureReason(), "connection refused by 127.0.0.1:" + std::to_string(port));

    OpenResult malformed = openLine(calls, "rfc2217://127.0.0.1:70000");
    EXPECT_EQ(malformed.failedAt, OpenStage::Open);
    EXPECT_EQ(malformed.error, EINVAL);
    EXPECT_EQ(calls.failureReason(), "rfc2217://127.0.0.1:70000 is no network port: the port "
                                     "must be a number from 1 to 65535");

    // A device path goes to the device, and leaves no network words behind.
    OpenResult device = openLine(calls, "/dev/deckhand-no-such-device");
    EXPECT_EQ(device.failedAt, OpenStage::Open);
    EXPECT_EQ(device.error, ENOENT);
    EXPECT_EQ(calls.failureReason(), "");
}

// A listener whose queue is full drops new connections' first packets
// unanswered, as a host that is down would: the connect gives up at 3 s.
TEST(NetworkOpen, AServerThatNeverAnswersTheConnectionIsNoAnswerWithinThreeSeconds) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    NetworkSyscalls calls;
    const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const OpenResult result = openLine(calls, ("tcp://" + where).c_str());
    EXPECT_EQ(result.failedAt, OpenStage::Open);
    EXPECT_EQ(result.error, ETIMEDOUT);
    EXPECT_EQ(calls.failureReason(), "no answer from " + where + " within 3 s");
    for (const int filler : fillers)
        ::close(filler);
    ::close(listener);
}

struct ExchangeCase {
    const char* name;
    const char* scheme;
    ScriptedServer::Script script;
    ByteList message;
    ByteList wireIn; // what the server must have had as data
    ReplyOutcome outcome;
    ByteList reply;
    bool gone;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

class NetworkExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(NetworkExchange, ReadsOneReplyThroughTelnetAndEndsOnADrop) {
    const ExchangeCase& c = GetParam();
    ScriptedServer server(c.script);
    ASSERT_NE(server.port(), 0);
    NetworkSyscalls calls;
    SteadyClock clock;
    OpenResult result = openLine(calls, server.url(c.scheme).c_str());
    ASSERT_TRUE(result.ok()) << calls.failureReason();

    LineLoss loss;
    const ssize_t written = sendMessage(calls, result.line.fd, c.message, &loss);
    std::array<uint8_t, 32> buffer{};
    // Bounded by the deadline however the server behaves: no hang.
    const Reply reply = receiveReply(calls, clock, result.line.fd, buffer);
    EXPECT_EQ(reply.outcome, c.outcome);
    EXPECT_EQ(ByteList(buffer.begin(), buffer.begin() + reply.count), c.reply);
    EXPECT_EQ(reply.loss.gone || loss.gone, c.gone);
    if (!c.gone) {
        EXPECT_EQ(written, static_cast<ssize_t>(c.message.size()));
        EXPECT_EQ(server.data(), c.wireIn);
    }
    closeLine(calls, result.line);
}

// A device type reply with 0xFF doubled, a NOP and a modem-state note in
// it, in four pieces that split a doubled 0xFF and the note.
const std::vector<ByteList> kSplitReply = {{0x12, 0x11, kIAC},
                                           {kIAC, kIAC, kNOP, 0x20, kIAC, kSB},
                                           {kComPortOption, 107, 0x30, kIAC},
                                           {kSE, 0x55}};

INSTANTIATE_TEST_SUITE_P(
    Servers, NetworkExchange,
    ::testing::Values(ExchangeCase{"Rfc2217SplitReply",
                                   "rfc2217://",
                                   script(ComPort::Accept, {}, kSplitReply),
                                   {0x20, 0xFF, 0x1F},
                                   {0x20, 0xFF, 0x1F},
                                   ReplyOutcome::Complete,
                                   {0x12, 0x11, 0xFF, 0x20, 0x55},
                                   false},
                      ExchangeCase{"RawPassesEveryByte",
                                   "tcp://",
                                   script(ComPort::Silent, {}, {{0x12, 0x11, 0xFF}, {0xFF, 0xF1}},
                                          false, false),
                                   {0x20, 0xFF, 0x1F},
                                   {0x20, 0xFF, 0x1F},
                                   ReplyOutcome::Complete,
                                   {0x12, 0x11, 0xFF, 0xFF, 0xF1},
                                   false},
                      ExchangeCase{"RawNeverAnswers",
                                   "tcp://",
                                   script(ComPort::Silent, {}, {}, false, false),
                                   {0x20, 0x00, 0x20},
                                   {0x20, 0x00, 0x20},
                                   ReplyOutcome::Silent,
                                   {},
                                   false},
                      ExchangeCase{"RawStopsHalfWay",
                                   "tcp://",
                                   script(ComPort::Silent, {}, {{0x74, 0x04, 0x00}}, false, false),
                                   {0x61, 0x0C, 0x01, 0x6E},
                                   {0x61, 0x0C, 0x01, 0x6E},
                                   ReplyOutcome::Short,
                                   {0x74, 0x04, 0x00},
                                   false},
                      ExchangeCase{"RawDropped",
                                   "tcp://",
                                   script(ComPort::Silent, {}, {}, true, false),
                                   {0x20, 0x00, 0x20},
                                   {},
                                   ReplyOutcome::Silent,
                                   {},
                                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// ser2net starts the pseudo-terminal at 9600 baud without parity; the
// negotiation must leave it at the line's settings. Linux keeps PARENB
// clear on a pseudo-terminal whatever is asked, so parity shows as PARODD.
TEST(Ser2netNegotiation, SetsTheDecksPortTo38400EightBitsOddParity) {
    if (Ser2net::program().empty())
        GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net)";
    DeckOnPty deck;
    ASSERT_TRUE(deck.ok());
    Ser2net server(deck.path(), Ser2net::Mode::Rfc2217, "9600n81");
    ASSERT_TRUE(server.ok()) << server.error();

    NetworkSyscalls calls;
    OpenResult result = openLine(calls, server.url().c_str());
    ASSERT_TRUE(result.ok()) << calls.failureReason();
    EXPECT_EQ(result.inputBaud, 38400);

    const int side = openRawLine(deck.path());
    ASSERT_GE(side, 0);
    struct termios attrs {};
    ASSERT_EQ(::tcgetattr(side, &attrs), 0);
    ::close(side);
    EXPECT_EQ(cfgetospeed(&attrs), B38400);
    EXPECT_EQ(cfgetispeed(&attrs), B38400);
    EXPECT_EQ(attrs.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(attrs.c_cflag & PARODD, 0u);
    EXPECT_EQ(attrs.c_cflag & CSTOPB, 0u);

    // The close asks for nothing new: the settings read back are the ones set.
    const CloseResult closed = closeLine(calls, result.line);
    EXPECT_EQ(closed.restoreError, 0);
    EXPECT_EQ(closed.drainError, 0);
}

} // namespace
} // namespace deckhand::test
