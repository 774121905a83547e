// The scripted platform's state, shared by its files: the clock, the
// scripted keys, caller bytes and modem changes, and everything the door
// handed to it. Internal to the scripted platform.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/platform.h"

constexpr int64_t kFakeStartMs = 12 * 3600 * 1000LL;
// A prompt waiting for input that the test never scripted would otherwise
// move the clock on for ever.
constexpr int64_t kFakeMaxWaitedMs = 3LL * 86400 * 1000;

struct FakeTimed {
    int64_t atMs;
    std::string bytes;
};

struct FakeModemChange {
    int64_t atMs;
    uint8_t status;
};

struct FakeStall {
    int64_t fromMs, untilMs;  // untilMs -1: for ever
};

struct FakeState {
    int64_t nowMs = kFakeStartMs;  // the clock that never jumps
    int64_t wallStepMs = 0;        // how far the wall clock has been stepped from it
    bool anchored = false;         // the arithmetic clock has been read since the clock was set
    int64_t anchorStepMs = 0;      // the wall clock's step when it was first read
    int64_t waitedMs = 0;
    std::string date = "06-15-2026";
    std::string forcedTime;
    std::string commandTail;
    std::vector<std::string> commandWords;
    std::string lineNames[5];
    std::string lineSources[5];
    std::string lineNameAtOpen;
    bool lineUsable = true;
    std::string lineWhy;
    LineProblem lineProblem = LineProblem::Other;
    std::string printed;
    std::vector<std::string> logs;
    std::string logNode, logCaller;
    std::deque<FakeTimed> keys;
    std::deque<FakeTimed> serialIn;
    std::string received;
    std::vector<FakeModemChange> modem;
    std::vector<FakeStall> stalls;
    bool serialOpen = false;
    int16_t serialChannel = 0;
    int serialPort = 0;
    std::string openText;
    std::string output;
    std::vector<FakeSerialWriteRecord> writes;
    size_t blockBytes = 0;  // 0: no blocks
    size_t keepLimit = 0;   // the block's size for bytes kept together, when larger
    std::string block;
    int64_t takeLeft = -1;  // bytes the line takes before it hangs up, -1: no end
    std::vector<int32_t> delays;
    int waits = 0;
    std::vector<int64_t> wakes;
    int bells = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::vector<std::string> notes;
    std::string standardError;
    int terminalRestores = 0;
    bool headless = false;
};

extern FakeState fake;

// The scripted platform's steps of the program's ends, its line and its log
// among them; joined as the test program is loaded (by fake.cpp, which every
// scripted test links, so that this file is linked with it).
void FakeJoinEnds();
