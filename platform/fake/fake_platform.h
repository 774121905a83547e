// Controls of the scripted platform the tests link in place of the POSIX one.
// Time is a millisecond clock the test moves; keys, caller bytes and modem
// status changes are scripted at points on that clock; whatever reaches the
// caller is captured; ExitProgram and the error stop throw instead of ending
// the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct FakeExit {
    int code;
};
struct FakeErrorStop {
    std::string message;
};

// Everything back to the start: clock at 12:00:00.000 on 06-15-2026, console
// reset, no scripted input, modem status 0xB0 (carrier, DSR, CTS), no command
// line, serial channel closed, nothing captured. Open files are closed.
void FakeReset();

// Sets the time of day; the door's arithmetic clock is taken from it anew.
void FakeSetClock(int32_t secondsOfDay, int32_t ms = 0);
// Steps the wall clock alone (summer time, an NTP correction): TimeOfDay
// moves, the clock that never jumps and the waits do not.
void FakeStepWallClock(int64_t ms);
int64_t FakeNowMs();  // milliseconds since the clock's midnight; may pass a day
void FakeAdvanceMs(int64_t ms);
void FakeSetDate(const std::string& mmddyyyy);
// Makes TimeOfDay read this text (for example "24:00:00") until called with "".
void FakeForceTimeOfDay(const std::string& hhmmss);
// The command line after the program's name: as one text, split into words
// at its blanks, or as the words themselves.
void FakeSetCommandTail(const std::string& tail);
void FakeSetCommandWords(const std::vector<std::string>& words);
// The line the door named for a port (SerialNameLine), now and when the
// line was opened.
std::string FakeLineName(int port);
std::string FakeLineNameAtOpen();
// What SerialLineUsable answers (usable, with no reason, until set), and the
// problem SerialLineProblem gives then.
void FakeSetLineUsable(bool usable, const std::string& why, LineProblem problem = LineProblem::Other);
std::string FakeStandardOutput();         // PlatformPrint text
std::vector<std::string> FakeLogLines();  // PlatformLog lines, "LEVEL node N[, caller C]: line"

// One local key (one byte, or 0 and a scan code) that waits from atMs on
// (-1: from now).
void FakeKey(const std::string& key, int64_t atMs = -1);
// Bytes from the caller that arrive at atMs (-1: now).
void FakeSerialIn(const std::string& bytes, int64_t atMs = -1);
// The modem status register from atMs on (-1: now).
void FakeModemStatus(uint8_t status, int64_t atMs = -1);

// The caller stops reading from fromMs until untilMs (-1: never again): a
// write meanwhile waits, the clock moving on, until the caller reads again or
// the carrier drops (the bytes are then lost).
void FakeSerialStall(int64_t fromMs, int64_t untilMs);

// Output in blocks, as the POSIX platform sends it on lines without modem
// lines: from now on the caller's bytes collect up to blockBytes and go to
// the line, one write each, when the block is full, before every wait and
// delay, before the line is read, and at close (0: every write goes out at
// once, a record each, as on a serial port).
void FakeSerialBlocks(size_t blockBytes);
// The line takes `bytes` more bytes and then hangs up: the write that
// crosses the mark is cut short there and the carrier drops.
void FakeSerialHangUpAfter(size_t bytes);

struct FakeSerialWriteRecord {
    std::string bytes;
    int consoleRow;  // console cursor when the write was made
    int consoleCol;
};
// Everything the line took, in one text and write by write (with blocks,
// a record per block).
std::string FakeSerialOutput();
const std::vector<FakeSerialWriteRecord>& FakeSerialWrites();
std::string FakeSerialOpenText();  // "" when SerialOpen was not called
int16_t FakeSerialChannel();
bool FakeSerialIsOpen();
// Whether the door asked never to draw its screen on its terminal.
bool FakeHeadless();

std::vector<int32_t> FakeDelays();  // DelaySeconds calls, in order
int FakeWaitCount();                // PlatformWait and SerialAwaitCaller calls
std::vector<int64_t> FakeWakeMs();  // the clock as each of them returned
int FakeBellCount();
std::vector<std::string> FakeWarnings();       // PlatformWarn lines
std::vector<std::string> FakeErrorMessages();  // PlatformErrorStop messages
std::vector<std::string> FakeNotes();          // PlatformNote lines
std::string FakeStandardError();               // every line for standard error
int FakeTerminalRestores();                    // the terminal given back at an end
