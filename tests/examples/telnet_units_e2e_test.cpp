// The packaged telnet units: systemd's own rating of the service's sandbox,
// and what the sandbox must still leave the door (its folder to write, its
// console folder, local sockets), with limits that keep a full socket of
// callers from exhausting the host.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/support/files_text.h"
#include "tests/support/pty_process.h"

namespace {

constexpr double kExposureMost = 4.0;  // systemd's "OK" and better
// Budgets for all connections together: 1 GiB of memory and 256 tasks, compared with each
// instance's limit times MaxConnections.
constexpr long long kAllCallersMemoryMost = 1LL << 30;
constexpr long kAllCallersTasksMost = 256;

std::string UnitPath(const std::string& name) { return ExamplesDir() + "/telnet/" + name; }

// The unit's settings, each key with its values joined by blanks.
std::map<std::string, std::string> UnitSettings(const std::string& name) {
    std::map<std::string, std::string> settings;
    std::istringstream text(ReadWholeFile(UnitPath(name)));
    for (std::string line; std::getline(text, line);) {
        // Section headers are skipped, so the same key in two sections shares one entry.
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        // Only the first equals sign splits the line: Environment=A=b gives the key Environment
        // and the value A=b.
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string& value = settings[line.substr(0, equals)];
        // A key given twice keeps both values: x, then y, becomes "x y".
        value += (value.empty() ? "" : " ") + line.substr(equals + 1);
    }
    return settings;
}

// stoll leaves in end the index of the first character after the digits: 64M gives 64 and end 2,
// so 64 << 20, or 67108864. A bare number counts as bytes; text without leading digits, such as
// infinity, throws.
long long Bytes(const std::string& size) {
    size_t end = 0;
    long long number = std::stoll(size, &end);
    switch (end < size.size() ? size[end] : ' ') {
        case 'K':
            return number << 10;
        case 'M':
            return number << 20;
        case 'G':
            return number << 30;
        default:
            return number;
    }
}

TEST(TelnetUnitsTest, SystemdRatesTheServiceSandboxOk) {
    if (Shell("command -v systemd-analyze").empty()) GTEST_SKIP() << "systemd-analyze is not installed";
    // Offline mode rates the unit file itself, with no instance running; 2>&1 puts error messages
    // into the report that a failure prints.
    std::string report =
        Shell("systemd-analyze security --offline=yes '" + UnitPath("bulletin@.service") + "' 2>&1");
    size_t at = report.find("Overall exposure level for ");
    ASSERT_NE(at, std::string::npos) << report;
    // Searching from the summary line on passes over colons in earlier rows; a tail of "3.1 OK"
    // reads as 3.1.
    std::istringstream level(report.substr(report.find(": ", at) + 2));
    double exposure = 99;
    level >> exposure;
    EXPECT_LE(exposure, kExposureMost) << report;
}

TEST(TelnetUnitsTest, TheSandboxLeavesTheDoorWhatItNeedsAndBoundsAllCallers) {
    std::map<std::string, std::string> service = UnitSettings("bulletin@.service");
    std::map<std::string, std::string> socket = UnitSettings("bulletin.socket");
    const std::string folder = service["WorkingDirectory"];
    // A missing key reads as an empty string, and an empty folder would match below even with
    // ReadWritePaths missing.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(service["ProtectSystem"], "strict");
    // Blanks around both sides make this a whole-word match: /srv/door is not found in /srv/door2.
    EXPECT_NE((" " + service["ReadWritePaths"] + " ").find(" " + folder + " "), std::string::npos)
        << "error.log is written in " << folder;
    EXPECT_NE(service["Environment"].find("DOOR_CONSOLE_DIR=/run/" + service["RuntimeDirectory"]),
              std::string::npos)
        << "the console folder is the runtime directory, never /tmp";
    EXPECT_EQ(service["RuntimeDirectoryMode"], "0700") << "the door serves only from a private folder";
    EXPECT_NE(service["RestrictAddressFamilies"].find("AF_UNIX"), std::string::npos)
        << "the system log and the console are local sockets";

    const long callers = std::stol(socket["MaxConnections"]);
    ASSERT_FALSE(service["MemoryMax"].empty());
    ASSERT_FALSE(service["TasksMax"].empty());
    // With 16 callers, 64M each comes to exactly 1 GiB and still passes; a 17th would not.
    EXPECT_LE(callers * Bytes(service["MemoryMax"]), kAllCallersMemoryMost);
    EXPECT_LE(callers * std::stol(service["TasksMax"]), kAllCallersTasksMost);
}

}  // namespace
