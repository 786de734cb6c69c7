// SPDX-License-Identifier: MIT
// How long Deckhand's side of an exchange takes against the emulated deck on
// a pseudo-terminal, and what the byte rules cost on their own.
#include "app/serial_controller.h"
#include "protocol/catalogue.h"
#include "serial/syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"

#include <benchmark/benchmark.h>

namespace {

using namespace deckhand;

// A controller with a line open to an emulated deck. Its diagnostics keep
// nothing, so that long runs do not grow.
struct DeckLine : test::WithDeck, test::ControllerOnFakes<Syscalls> {
    DeckLine() : ControllerOnFakes(deckPort()) {
        clock.real = true;
        diagnostics.keep = false;
        controller.start();
        controller.openPort();
    }
    ~DeckLine() { controller.closePort(); }
};

// One click on Stop: show, send, receive the acknowledge, show, decode, time.
void BM_CommandActionStop(benchmark::State& state) {
    DeckLine line;
    if (line.controller.fileDescriptor() < 0) {
        state.SkipWithError("could not open the emulated deck's line");
        return;
    }
    for (auto _ : state) {
        line.controller.issueCommand(line.panel.stop.transport);
        line.settle();
    }
    if (line.panel.rcv.text != "0x10  01  11    (Ack)") state.SkipWithError("no acknowledge");
}
BENCHMARK(BM_CommandActionStop)->Unit(benchmark::kMicrosecond);

// One pass of the poll sequence (seven steps), as the timer drives it.
void BM_PollCycle(benchmark::State& state) {
    DeckLine line;
    if (line.controller.fileDescriptor() < 0) {
        state.SkipWithError("could not open the emulated deck's line");
        return;
    }
    for (auto _ : state)
        for (int step = 0; step < 7; ++step) {
            line.controller.pollStep();
            line.settle();
        }
    if (line.panel.portStatus.text != "BVW-40") state.SkipWithError("model not decoded");
}
BENCHMARK(BM_PollCycle)->Unit(benchmark::kMicrosecond);

void BM_HexTextWithMark(benchmark::State& state) {
    const uint8_t reply[] = {0x7A, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x89};
    for (auto _ : state) {
        std::string text = hexText(reply) + replyMark(reply);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_HexTextWithMark);

void BM_TimecodeText(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = timecodeText(0x12, 0x34, 0x56, 0x23);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_TimecodeText);

} // namespace
