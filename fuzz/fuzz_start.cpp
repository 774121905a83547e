// Door start-up from whatever a sysop or a host system may leave in the
// configuration and drop files. Start-up either ends in a clear one-line
// error stop naming the file or device, or leaves the session record in a
// consistent state; a write-back of the drop file holds exactly its kept
// lines; the door's own settings never read past the end.
//
// Input: a mode byte (bits 0-1: 0 = the configuration as given, 1-3 = lines
// 1 and 2 name the drop file and that layout and the input gives lines 3 on;
// bit 2: the drop file named in capitals; bit 3: a command tail with extra
// blanks and words), two bytes of configuration length, the configuration,
// then the drop file.
#include <cctype>
#include <set>

#include "fuzz_support.h"
#include "platform/internal.h"

namespace {

const std::set<std::string> kSpeeds = {"75",   "110",  "150",  "300",   "600",   "1200",  "1800",
                                       "2400", "4800", "9600", "19200", "38400", "57600", "115200"};

bool FuzzContainsFolded(std::string text, std::string part) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (char& ch : part) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return !part.empty() && text.find(part) != std::string::npos;
}

void CheckLocal() {
    const DoorSessionRecord& s = DoorSession;
    FUZZ_CHECK(s.ComPort == 0 && !s.RemoteActive && s.DropLayout == 0, "local session with a line");
    FUZZ_CHECK(s.UserName == "Sysop" && s.AnsiEnabled && s.ConnectText == "(LOCAL)" &&
                   s.CallerLocation == "local system" && s.ComPortText == "COM0:" && s.DropFilePath.empty() &&
                   s.NodeText == "0" && s.ComOptions.empty() && s.BaudText == "38400" &&
                   s.IdleLimitSecs == 300 && s.MinutesLeft == 9999 && s.TimeLimitSecs == 599999,
               "local session without the local values");
    FUZZ_CHECK(!FakeSerialIsOpen(), "local session opened the serial line");
    for (int i = 0; i < 4; ++i) FUZZ_CHECK(NextConfigLine().empty(), "local session read door settings");
}

void CheckRemote() {
    const DoorSessionRecord& s = DoorSession;
    FUZZ_CHECK(s.DropLayout >= 1 && s.DropLayout <= 4, "remote session without a layout");
    FUZZ_CHECK(kSpeeds.count(s.BaudText) == 1, "remote session with a speed not in the list");
    FUZZ_CHECK(s.ComOptions.empty() ||
                   (s.ComOptions.rfind(",IR", 0) == 0 && NumberValue(s.ComOptions.substr(3)) > 1 &&
                    NumberValue(s.ComOptions.substr(3)) < 16),
               "interrupt option not above 1 and below 16");
    if (!s.ComOptions.empty()) {
        SerialSettings settings;
        std::string text = "COM1:" + s.BaudText + kSerialLineSettings + s.ComOptions;
        FUZZ_CHECK(SerialParseOpenText(text, settings), "interrupt option the serial open refuses");
    }
    FUZZ_CHECK(s.IdleLimitSecs >= 0, "negative inactivity limit");
    FUZZ_CHECK(s.ConnectText.size() >= 2 && s.ConnectText.front() == '(' && s.ConnectText.back() == ')',
               "connect text not in brackets");
    if (s.ComPort != 0) {
        FUZZ_CHECK(s.RemoteActive && FakeSerialIsOpen(), "a caller's port but no open line");
        FUZZ_CHECK(FakeSerialOpenText() == s.ComPortText + s.BaudText + ",N,8,1,DT" + s.ComOptions,
                   "serial open text not built from the session");
        FUZZ_CHECK(FakeSerialChannel() == kRemoteChannel, "serial line not on the remote channel");
    } else {
        FUZZ_CHECK(!s.RemoteActive && !FakeSerialIsOpen(), "port 0 but a line was opened");
    }
    for (int i = 0; i < 16; ++i) NextConfigLine();
}

// The drop file written back holds the kept lines, each ended by CR LF.
void CheckWriteBack() {
    const DoorSessionRecord& s = DoorSession;
    std::string expected;
    auto add = [&](const auto& lines) {
        for (size_t i = 1; i < lines.size(); ++i) expected += lines[i] + "\r\n";
    };
    if (s.DropLayout == 1) add(s.Drop1Lines);
    if (s.DropLayout == 2) add(s.Drop2Lines);
    if (s.DropLayout == 3) add(s.Drop3Lines);
    if (s.DropLayout == 4) add(s.Drop4Lines);
    std::string real = FindFile(s.DropFilePath);
    FUZZ_CHECK(!real.empty(), "the drop file that was read cannot be found");
    WriteDropFile();
    FUZZ_CHECK(FuzzReadFile(real) == expected, "write-back differs from the kept lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in{data, size};
    uint8_t mode = in.Next();
    size_t configLength = in.Next();
    configLength |= static_cast<size_t>(in.Next()) << 8;
    std::string config = in.Take(configLength);
    std::string drop = in.Rest();
    int layout = mode & 3;
    std::string dropName = (mode & 4) ? "DROP.TXT" : "drop.txt";
    if (layout != 0) config = dropName + "\r\n" + std::to_string(layout) + "\r\n" + config;
    // Keep every path the input can name inside the scratch directory.
    if (config.find_first_of("\\/:") != std::string::npos || config.find("..") != std::string::npos)
        return -1;

    FuzzEnterScratchDir();
    FuzzFreshSession();
    FuzzEmptyScratchDir();
    FuzzWriteFile("door.cfg", config);
    FuzzWriteFile("drop.txt", drop);
    FakeSetCommandTail((mode & 8) ? "  door.cfg more words" : "door.cfg");
    DoorSession.DoorName = "Sample Door";
    DoorSession.TextFg = 7;
    DoorSession.StatusBg = 7;

    try {
        DoorStart();
    } catch (const FakeErrorStop& stop) {
        const std::string& message = stop.message;
        for (unsigned char ch : message)
            FUZZ_CHECK(ch >= 32 && ch != 127,
                       "error stop message is not one clear line: it holds control bytes");
        // Names reach the message in their visible form.
        FUZZ_CHECK(FuzzContainsFolded(message, "door.cfg") ||
                       FuzzContainsFolded(message, PlatformVisibleText(DoorSession.DropFilePath)) ||
                       FuzzContainsFolded(message, PlatformVisibleText(DoorSession.ComPortText)),
                   "error stop names neither the file nor the device");
        return 0;
    } catch (const FakeExit&) {
        FUZZ_CHECK(false, "start-up ended the program");
    }

    const DoorSessionRecord& s = DoorSession;
    FUZZ_CHECK(s.TimeLimitSecs == s.MinutesLeft * 60 + 59, "time limit does not match the minutes");
    FUZZ_CHECK(s.MinutesLeft <= 9999, "more than 9999 minutes");
    FUZZ_CHECK(s.StartSecs == s.LastKeySecs && s.StartSecs >= 0 && s.StartSecs < kSecsPerDay,
               "start clock out of range");
    FUZZ_CHECK(s.CrLf == "\r\n", "line end not set");
    FUZZ_CHECK(!s.StatusNameCache.empty(), "status line not drawn");
    ConsoleBounds window = ConsoleWindow();
    FUZZ_CHECK(window.top == 1 && window.bottom == 23, "text window not rows 1 to 23");
    FUZZ_CHECK(ConsoleCursorRow() >= 1 && ConsoleCursorRow() <= 23, "cursor outside the window");
    try {
        if (s.LocalMode) {
            CheckLocal();
        } else {
            CheckRemote();
            CheckWriteBack();
        }
    } catch (const FakeErrorStop& stop) {
        std::fprintf(stderr, "error stop: %s\n", stop.message.c_str());
        FUZZ_CHECK(false, "reading the door's settings or writing back stopped the program");
    }
    return 0;
}
