// A multi-node BBS: many copies of the door run at once from the same
// directory, one per caller, and append to the same "error.log". When they
// all end at the same moment, every record must still be whole and apart.
#include <signal.h>

#include <map>

#include "tests/reliability/door_run.h"

namespace {

using namespace reliability;

constexpr int kNodes = 60;

TEST(NodesTest, SixtyDoorsEndingTogetherKeepTheirRecordsWhole) {
    Installation site;
    site.Write("news.txt", NumberedBulletin(3));
    std::vector<PtyPair> lines;
    std::vector<Child> doors;
    for (int node = 1; node <= kNodes; ++node) {
        std::string n = std::to_string(node);
        site.Write("node" + n + ".cfg", Layout1Config("node" + n + ".drp", "news.txt", "news.txt", "N", "0"));
        site.Write("node" + n + ".drp", Layout1Drop("COM1:", "CALLER NUMBER" + n, "45"));
        lines.push_back(OpenRawPty());
        doors.push_back(
            StartDoor(BulletinBinary(), site, "node" + n + ".cfg", lines.back().slaveName, nullptr));
    }
    // Every node at its key prompt, then every line drops at once.
    for (int i = 0; i < kNodes; ++i) {
        std::string received;
        ASSERT_TRUE(ReadUntil(lines[i].master, received, "Press a key", 20000)) << "node " << i + 1;
    }
    for (Child& door : doors) kill(door.pid, SIGHUP);
    for (int i = 0; i < kNodes; ++i) {
        EXPECT_EQ(WaitChild(doors[i], 20000), 0) << "node " << i + 1 << ": " << ChildStderr(doors[i]);
        ClosePty(lines[i]);
    }

    std::vector<LogRecord> records = LogRecords(site.Read("error.log"));
    ASSERT_EQ(records.size(), static_cast<size_t>(kNodes));
    std::map<std::string, int> users;
    for (const LogRecord& record : records) {
        EXPECT_EQ(record.error, "no carrier");
        ++users[record.user];
    }
    for (int node = 1; node <= kNodes; ++node)
        EXPECT_EQ(users["Caller Number" + std::to_string(node)], 1) << "node " << node << "'s record";
}

}  // namespace
