// The inner loops of the door's output: bytes per second through the local
// ANSI interpreter into the console model, through StripAnsi, and into UTF-8
// for a caller's terminal, for plain text and for colour-heavy ANSI text like
// a caller's bulletin. Runs on the
// scripted platform, so only the door's own work is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/install.h"
#include "door/door.h"
#include "platform/fake/fake_platform.h"
#include "platform/line/charset.h"

namespace {

const std::string& Plain() {
    static const std::string text = PlainBulletin(kBulletinBytes);
    return text;
}

const std::string& Colour() {
    static const std::string text = ColourBulletin(kBulletinBytes);
    return text;
}

// The console as the door leaves it after start-up: status rows fenced off,
// output scrolling in rows 1 to 23.
void FreshConsole() {
    FakeReset();
    DoorSession = DoorSessionRecord{};
    ConsoleSetWindow(kConsoleRows - 2);
}

void LocalPutCharLoop(benchmark::State& state, const std::string& text) {
    FreshConsole();
    for (auto _ : state) {
        for (char ch : text) LocalPutChar(ch);
        benchmark::DoNotOptimize(ConsoleCursorRow());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void PrintLocalLoop(benchmark::State& state, const std::string& text) {
    FreshConsole();
    for (auto _ : state) {
        PrintLocal(0, text);
        benchmark::DoNotOptimize(ConsoleCursorRow());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void StripAnsiLoop(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        std::string plain = StripAnsi(text);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void CharsetEncodeLoop(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        std::string wire;
        CharsetEncode(text, wire);
        benchmark::DoNotOptimize(wire.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_LocalPutChar_Plain(benchmark::State& state) { LocalPutCharLoop(state, Plain()); }
void BM_LocalPutChar_Colour(benchmark::State& state) { LocalPutCharLoop(state, Colour()); }
void BM_PrintLocal_Plain(benchmark::State& state) { PrintLocalLoop(state, Plain()); }
void BM_PrintLocal_Colour(benchmark::State& state) { PrintLocalLoop(state, Colour()); }
void BM_StripAnsi_Plain(benchmark::State& state) { StripAnsiLoop(state, Plain()); }
void BM_StripAnsi_Colour(benchmark::State& state) { StripAnsiLoop(state, Colour()); }
void BM_CharsetEncode_Plain(benchmark::State& state) { CharsetEncodeLoop(state, Plain()); }
void BM_CharsetEncode_Colour(benchmark::State& state) { CharsetEncodeLoop(state, Colour()); }

double MinOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double MaxOf(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Repetitions report their median with the minimum and maximum beside it.
void WithRange(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("min", MinOf)->ComputeStatistics("max", MaxOf)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_LocalPutChar_Plain)->Apply(WithRange);
BENCHMARK(BM_LocalPutChar_Colour)->Apply(WithRange);
BENCHMARK(BM_PrintLocal_Plain)->Apply(WithRange);
BENCHMARK(BM_PrintLocal_Colour)->Apply(WithRange);
BENCHMARK(BM_StripAnsi_Plain)->Apply(WithRange);
BENCHMARK(BM_StripAnsi_Colour)->Apply(WithRange);
BENCHMARK(BM_CharsetEncode_Plain)->Apply(WithRange);
BENCHMARK(BM_CharsetEncode_Colour)->Apply(WithRange);

BENCHMARK_MAIN();
