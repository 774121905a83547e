// The services a door needs from the machine: the operator's console (an
// 80 x 25 PC text screen), the keyboard, the caller's serial line, files, the
// clock and the program itself. Two implementations exist: the POSIX one that
// real doors link, and a scripted one that the tests link in its place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The line end of texts, files and the caller's screen: carriage return,
// line feed.
inline constexpr char kCrLf[] = "\r\n";

// ---------------------------------------------------------------- console
constexpr int kConsoleRows = 25;
constexpr int kConsoleCols = 80;
constexpr int kConsoleKeep = -1;  // "leave this coordinate or colour as it is"

struct ConsoleBounds {
    int top, bottom, left, right;
};

// Writes at the cursor with the current attribute. Wraps after column 80 and
// scrolls at the bottom of the text window; control bytes 7, 9, 10, 11, 12, 13
// and 28-31 act as commands, every other byte is shown as its PC glyph.
void ConsoleWrite(const std::string& text);
// Puts every byte of the text in a cell as its PC glyph, control bytes
// included, never as a command: one cell per byte, wrapping and scrolling as
// ConsoleWrite does. For texts that came from outside (a caller's name).
void ConsoleWriteGlyphs(const std::string& text);
void ConsoleNewLine();
// fg 0-15 (blinking off) or 16-31 (the same colour blinking), bg 0-7; either
// may be kConsoleKeep. A background alone keeps foreground and blinking.
void ConsoleSetColor(int fg, int bg = kConsoleKeep);
uint8_t ConsoleAttribute();
// Moves to row and/or column; kConsoleKeep keeps that coordinate.
void ConsoleLocate(int row, int col);
int ConsoleCursorRow();
int ConsoleCursorColumn();
uint8_t ConsoleCharAt(int row, int col);
uint8_t ConsoleAttrAt(int row, int col);
// Text window rows 1 to bottomRow (25 or 23), columns 1 to 80.
void ConsoleSetWindow(int bottomRow);
ConsoleBounds ConsoleWindow();
void ConsoleShowCursor(bool visible);
// Whether a write filled the window's bottom-right cell and the move to a new
// row waits for the next character.
bool ConsoleWrapPending();
// Puts that wait back after a drawing elsewhere moved the cursor away and
// back; has an effect only with the cursor at the window's bottom-right cell.
void ConsoleResumeWrap();
bool ConsoleCursorVisible();
// Never draws the operator's screen on the door's own terminal, even where
// it could: a BBS that gives the door a terminal and throws its output away.
// The screen is then served to doorconsole. Without a call, DOOR_HEADLESS=1
// in the environment chooses the same.
void ConsoleSetHeadless();
// Back to the power-on state: blank screen in light grey on black, cursor at
// 1,1 and visible, window the whole screen.
void ConsoleReset();

// What the session is, as the operator's console describes it to a listing
// of the running doors: handed over when the status rows are drawn, which
// is when these are first known and whenever the minutes change.
struct ConsoleSessionFacts {
    std::string node, connect, caller, door;
    int minutesLeft = 0;
    int startSecs = 0;  // time of day, in seconds, the session began
};
void ConsoleDescribeSession(const ConsoleSessionFacts& facts);

// --------------------------------------------------------------- keyboard
bool KeyWaiting();
// Never waits: "" when nothing waits, one byte for an ordinary key, or the
// byte 0 followed by the PC scan code for an extended key (F5 is 0, 63).
std::string ReadKey();

// ------------------------------------------------------------ serial line
// The speeds a line opens at, in bits per second.
inline constexpr std::array<int32_t, 14> kSerialSpeeds = {75,   110,  150,  300,   600,   1200,  1800,
                                                          2400, 4800, 9600, 19200, 38400, 57600, 115200};
// What follows the port and speed in an open text: no parity, 8 data bits,
// 1 stop bit, and DTR kept raised when the line closes, so that ending the
// door does not hang up on the caller.
inline constexpr char kSerialLineSettings[] = ",N,8,1,DT";
// The interrupt lines an open text may name (",IRn"), first and last.
inline constexpr int kSerialLowestIrq = 2;
inline constexpr int kSerialHighestIrq = 15;
// The carrier-detect bit (DCD) of the modem status.
inline constexpr uint8_t kModemCarrier = 0x80;

// Opens the caller's line from an open text "COMn:speed,N,8,1,DT[,IRn]" on the
// given channel; any other form is an error stop.
void SerialOpen(int16_t channel, const std::string& openText);
void SerialClose();
bool SerialIsOpen();
int SerialWaiting();
std::string SerialRead(int count);
// Sends the bytes. On a serial port with modem lines each byte waits for the
// handshake and goes out on its own; on every other line the bytes collect
// in a block that goes out in large writes: before every wait, before the
// line is read, when the block is full and at close. A write waits only
// while a full block finds no room: for a modem's handshake with a time-out
// (an error stop), for a pty, pipe, socket or telnet connection whose reader
// has stopped for as long as it is connected. A line that hangs up
// meanwhile drops the bytes (the carrier shows it).
void SerialWrite(const std::string& bytes);
// The same, but waits at most maxMs milliseconds for a reader who has
// stopped, and no longer once a key waits on the operator's keyboard (or an
// attached console): returns how many bytes the line took, all of them
// unless it was still not reading then. maxMs 0 takes what the line takes
// without waiting.
size_t SerialWriteWithin(const std::string& bytes, int32_t maxMs);
// How many of the door's next bytes the line takes into its block at once,
// with no write and no wait: 0 on a serial port with modem lines (each byte
// goes out on its own), on a line that has hung up, and while the block is
// full.
size_t SerialRoom();
// The bytes the door sends next, a prompt say, go to the caller in one write:
// when they would not fit in the block the line holds, the block goes first,
// and the next one has room for them all. Changes no byte and sends nothing
// of these; a serial port with modem lines still takes one byte at a time.
void SerialKeepTogether(const std::string& bytes);
// Drops the output the line holds and has not handed on yet, and on a
// terminal what the kernel still holds for the caller too: for an end that
// must not wait on a reader who has stopped, and so that the time-up text
// goes out next.
void SerialDiscardOutput();
// Waits while the line still holds output for the caller, however slowly
// the caller reads, for at most maxMs milliseconds, and no longer than until
// a key waits on the operator's keyboard (or an attached console) or the
// line hangs up. True when the line has handed on everything, or its output
// was dropped (SerialDiscardOutput), and it has not hung up.
bool SerialDrain(int32_t maxMs);
// The port's modem status as a UART's modem status register reads it:
// bit 7 DCD, 6 RI, 5 DSR, 4 CTS.
uint8_t SerialModemStatus(int16_t port);
// The caller's charset by name, for a door's option: "cp437" (the default:
// every byte goes both ways as it is), "utf8" (the door's PC bytes go out as
// the UTF-8 characters of their glyphs, the caller's UTF-8 keys come in as PC
// bytes) or "auto" (SerialProbeCharset decides). False for any other name.
// Without a call the line takes DOOR_CHARSET when it opens.
bool SerialSetCharset(const std::string& name);
// With charset auto: asks the terminal of a caller with ANSI, on the open
// line and before the door's first output, whether it shows a UTF-8
// character in one column, waiting at most a second for its answer, and
// sets the charset from that. Keys typed meanwhile wait for the door.
void SerialProbeCharset(int16_t port);
// Names the line a port's open text stands for, in place of DOOR_COMn: a
// device path, "stdio", "telnet", "fd:N" or "telnet:N" (the caller on the
// inherited descriptor N, as it is or speaking telnet), "tcp:HOST:PORT" or
// "telnet-tcp:HOST:PORT" (the caller through a connection the door makes to
// the host's listener). "" takes the override away. Used before SerialOpen;
// the door's command line and a DOOR32.SYS drop file name the line this way.
// `source` says what named it ("--line", "the drop file D"), for messages.
void SerialNameLine(int port, const std::string& lineName, const std::string& source = "");
// The line a port would open, without opening it: whether it is there and
// can be used, and, when not, why. Opens nothing and changes nothing.
bool SerialLineUsable(int port, std::string& what, std::string& why);
// Why a line cannot be used, for the fix a door suggests.
enum class LineProblem {
    None,
    BadOpenText,    // the open text is not one SerialOpen takes
    NotDescriptor,  // "fd:N" or "telnet:N" whose N is not a descriptor number (a BBS's -1)
    NotOpen,        // the descriptor, or standard input or output, is not open
    NotALine,       // not a terminal or a connected socket (a pipe, a FIFO, a listening socket)
    NoAccess,       // the door's user may not read and write it
    Missing,        // no such device
    NoTelnet,       // a telnet line, in a door built without libtelnet
    Other,
};
// What SerialOpen would find with this open text, without opening anything:
// the text checked as SerialOpen checks it, then its port's line as
// SerialLineUsable looks at it. LineProblem::None when the line can be used.
LineProblem SerialLineProblem(const std::string& openText, std::string& what, std::string& why);

// ------------------------------------------------------------------ files
constexpr int16_t kRemoteChannel = 32767;
constexpr int16_t kConfigChannel = 32766;
constexpr int kAttrDirectory = 16;
// Not an ordinary file: a FIFO, a socket or a device.
constexpr int kAttrSystem = 4;

enum class FileMode { Read, Write, Append, Binary };

int16_t FileFreeChannel();
void FileOpen(int16_t channel, const std::string& path, FileMode mode);
// FileOpen that never stops the program: false, with the reason in error,
// where FileOpen would make its error stop.
bool FileTryOpen(int16_t channel, const std::string& path, FileMode mode, std::string& error);
std::string FileReadLine(int16_t channel);
bool FileAtEnd(int16_t channel);
int32_t FileLength(int16_t channel);
void FileWrite(int16_t channel, const std::string& text, bool lineEnd);
void FileClose(int16_t channel);
// Closes every open file and the remote channel.
void FileCloseAll();
// First ordinary file (not a directory, not a hidden dot-file) matching the
// DOS-style path, as the path that would open it; "" when there is none.
std::string FindFile(const std::string& path);
// Attribute bits of what the path names, among them kAttrDirectory for a
// folder and kAttrSystem for a FIFO, socket or device; 0 when nothing is there.
int FileAttributes(const std::string& path);
void DeleteFile(const std::string& path);
// While set, the file service changes nothing on disk: DeleteFile deletes
// nothing and opening a file to read it puts no interrupted write-back's old
// text back. For a door that only reports what a run would find.
void FileSetLookOnly(bool lookOnly);
// Whether the door's user could create or append to the file now, without
// doing it; false with the reason when not.
bool FileCanAppend(const std::string& path, std::string& why);
// Appends one record to a log file as a single piece, under an advisory lock
// so that doors ending together on other nodes never interleave records;
// writing starts over a byte 26 in the file's last 256 bytes. Never stops the
// program: on failure it returns false and sets error to the reason.
bool FileAppendRecord(const std::string& path, const std::string& record, std::string& error);

// ---------------------------------------------------------------- numbers
// The number at the start of a text: leading blanks, tabs and line feeds
// skipped, optional sign, digits, decimal point and exponent; 0 when none.
double NumberValue(const std::string& text);
// Decimal text with up to 15 significant digits and no leading blank.
std::string NumberText(double value);
// Rounds to the nearest whole number, a half going to the even neighbour.
double NumberRoundEven(double value);

// ------------------------------------------------------- clock and program
std::string TimeOfDay();  // "hh:mm:ss", local time, rounded to the second
std::string DateText();   // "mm-dd-yyyy"
// Waits the seconds out without checking anything for the caller: no keys
// are read and neither carrier nor time is looked at, but a hang-up signal
// for the caller's line ends the wait at once (the next carrier test finds
// it). The screens are kept current and the line's output goes on going out
// meanwhile.
void DelaySeconds(int32_t seconds);
// Seconds since midnight (0 to 86399) for the door's time arithmetic: the
// local time of day at the first reading, rounded to the second, and from
// then on advanced by a clock that never jumps. Stepping the wall clock
// (summer time, an NTP correction) changes what TimeOfDay shows, never how
// long a session seems to have lasted.
int32_t ClockSessionSecs();
// Milliseconds until ClockSessionSecs next changes (1 to 1000).
int32_t ClockMsToNextTick();
// Returns as soon as a key or a caller byte waits, the line hangs up, or
// maxMs milliseconds have passed. Never spins. The line's output goes out
// first, and what it does not take yet goes on going out meanwhile.
void PlatformWait(int32_t maxMs);
std::string CommandTail();
// The words of the command line after the program's name, as given.
std::vector<std::string> CommandWords();
// The program's name as it was started, without its folder ("bulletin").
std::string ProgramName();
// The folder the door runs in, for messages.
std::string ProgramFolder();
// Takes the command line and sets up the console (drawn on a terminal, or
// headless) and the signal handling. Called once, first thing in main.
void PlatformStart(int argc, char** argv);
// A message as a person may see it: bytes below 32 and byte 127 written as
// \xNN, so a name or a path taken from a file that holds terminal controls
// can never act on a terminal. Text read as UTF-8 (standard error, the
// system log) has the C1 controls written so too, as bytes and as UTF-8;
// text in the PC charset (error.log) keeps its letters 0x80-0x9F.
// Text for a person at standard output (a usage, a report) keeps its line
// feeds and tabs.
enum class TextReader { Utf8, PcCharset };
enum class TextLayout { OneLine, Lines };
std::string PlatformVisibleText(const std::string& message, TextReader reader = TextReader::Utf8,
                                TextLayout layout = TextLayout::OneLine);
// Closes everything, restores the terminal and ends with the code.
[[noreturn]] void ExitProgram(int code);
// A one-line message for the operator on the console and standard error,
// for a fault the run survives (an error log that cannot be written).
void PlatformWarn(const std::string& line);
// A line for a sysop who cannot see the operator's screen: on standard
// error when no screen is drawn, nowhere otherwise.
void PlatformNote(const std::string& line);
// One clear line naming what failed, on the console and standard error;
// terminal restored; exit status 1.
[[noreturn]] void PlatformErrorStop(const std::string& message);
// Text for a person at the door's standard output (--help, --version, a
// report), written whole; control bytes other than line feeds and tabs are
// shown as \xNN, so a file's contents quoted there cannot act on a terminal.
void PlatformPrint(const std::string& text);
// One line on standard error only (a mistake on the command line).
void PlatformPrintError(const std::string& line);

// What the system log is told, and how urgently.
enum class LogLevel { Error, Warning, Notice };
// Who the door is serving, put before every line the system log is told:
// the node and the caller (either may be "" when not known yet).
void PlatformLogContext(const std::string& node, const std::string& caller);
// One line to the system log (syslog, ident the program's name, with the
// node, the caller and the door's folder). Never stops or slows the door.
void PlatformLog(LogLevel level, const std::string& line);
