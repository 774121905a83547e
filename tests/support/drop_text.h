// Drop files as a host BBS writes them, for tests that start a door.
#pragma once

#include <string>
#include <vector>

// Lines joined with CR LF, each ended by it.
inline std::string DosLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// What a layout-1 drop file says about the caller; every other line holds filler.
struct Layout1Caller {
    std::string port = "COM1:";
    std::string name = "JANE CALLER";
    std::string location = "Quiet Cove";
    std::string minutes = "45";
    bool ansi = true;
    std::string errorCorrecting = "N";  // line 38
    std::string filler = "0";
};

inline std::string Layout1DropText(const Layout1Caller& caller) {
    std::vector<std::string> lines(52, caller.filler);
    lines[0] = caller.port;
    lines[1] = "38400";
    lines[9] = caller.name;
    lines[10] = caller.location;
    lines[18] = caller.minutes;
    lines[19] = caller.ansi ? "GR" : "NG";
    lines[37] = caller.errorCorrecting;
    return DosLines(lines);
}
