// Set-up files a sysop got wrong stop the real door with one clear line that
// names the file or device: on standard error, with status 1, and with the
// operator's terminal given back as it was. Text taken from the files goes
// into that line only as visible characters, never as terminal controls.
#include <algorithm>

#include "tests/reliability/door_run.h"

namespace {

using namespace reliability;

struct StopCase {
    const char* name;
    std::string config, drop;
    std::string device;  // DOOR_COM1
    std::string named;   // what the line must name
};

TEST(ErrorStopTest, OneLineNamingTheFileAndTheTerminalBack) {
    const std::string config = Layout1Config("caller.drp", "news.txt", "news.txt", "N", "0");
    const std::vector<StopCase> cases = {
        {"configuration far too short", "caller.drp\r\n1\r\n", Layout1Drop("COM1:", "ANN SMITH", "45"), "",
         "door.cfg"},
        {"drop file far too short", config, "COM1:\r\n38400\r\n", "", "caller.drp"},
        {"a port no machine has", config, Layout1Drop("COM7:", "ANN SMITH", "45"), "", "COM7:"},
        {"the caller's device missing", config, Layout1Drop("COM1:", "ANN SMITH", "45"), "/dev/no-such-line",
         "/dev/no-such-line"},
        // The port line goes into the message; its escape sequence must not
        // reach the operator's terminal as one.
        {"terminal controls in the port line", config, Layout1Drop("COM1\x1b[2J\x07:", "ANN SMITH", "45"), "",
         "COM1"},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Installation site;
        OperatorTerminal screen;
        PtyPair caller = OpenRawPty();
        site.Write("door.cfg", c.config);
        site.Write("caller.drp", c.drop);
        site.Write("news.txt", NumberedBulletin(3));
        Child door = StartDoor(BulletinBinary(), site, "door.cfg",
                               c.device.empty() ? caller.slaveName : c.device, &screen);
        EXPECT_EQ(WaitChild(door, 10000), 1);
        std::string message = ChildStderr(door);
        ASSERT_FALSE(message.empty());
        EXPECT_EQ(message.back(), '\n');
        message.pop_back();
        EXPECT_EQ(message.find('\n'), std::string::npos) << "more than one line: " << message;
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
        bool visible = std::all_of(message.begin(), message.end(),
                                   [](unsigned char ch) { return ch >= 32 && ch != 127; });
        EXPECT_TRUE(visible) << "a control byte in: " << message;
        screen.ExpectRestored();
        ClosePty(caller);
    }
}

}  // namespace
