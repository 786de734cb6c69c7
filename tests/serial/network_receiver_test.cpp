// SPDX-License-Identifier: MIT
// What a network line takes in: data bounded, option answers queued once, floods dropped.
#include "serial/network_syscalls.h"

#include <gtest/gtest.h>

#include <vector>

namespace deckhand::test {
namespace {

using telnet::kDO;
using telnet::kIAC;
using telnet::kWILL;

TEST(NetworkReceiver, KeepsTheNewestDataUpToItsBound) {
    NetworkReceiver in;
    std::vector<uint8_t> chunk(4096);
    for (size_t round = 0; round < 100; ++round) {
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<uint8_t>(round);
        in.receive(chunk);
    }
    EXPECT_EQ(in.pending.size(), kMaxNetworkPending);
    EXPECT_EQ(in.dropped, 100 * chunk.size() - kMaxNetworkPending);
    EXPECT_EQ(in.pending.back(), 99);
    EXPECT_EQ(in.pending.front(), static_cast<uint8_t>(100 - kMaxNetworkPending / chunk.size()));
}

TEST(NetworkReceiver, QueuesEachOptionAnswerOnceAndSendsNothingItself) {
    NetworkReceiver in;
    in.telnet = true;
    std::vector<uint8_t> storm;
    for (int pass = 0; pass < 10; ++pass)
        for (int option = 0; option < 256; ++option)
            for (const uint8_t verb : {kWILL, kDO})
                storm.insert(storm.end(), {kIAC, verb, static_cast<uint8_t>(option)});
    in.receive(storm);
    EXPECT_TRUE(in.pending.empty());
    // Every option but COM-PORT's DO (the answer to our WILL) is answered once.
    EXPECT_EQ(in.outgoing.size(), (2 * 256 - 1) * 3U);
    EXPECT_FALSE(in.outgoingOverflow);
    EXPECT_EQ(in.comPortAccepted, std::optional<bool>(true));
}

TEST(NetworkReceiver, AnswersPastTheirBoundAreAnOverflow) {
    NetworkReceiver in;
    in.telnet = true;
    in.outgoing.assign(kMaxNetworkOutgoing - 1, 0);
    const std::vector<uint8_t> request = {kIAC, kWILL, 1};
    in.receive(request);
    EXPECT_TRUE(in.outgoingOverflow);
    EXPECT_EQ(in.outgoing.size(), kMaxNetworkOutgoing - 1);
}

} // namespace
} // namespace deckhand::test
