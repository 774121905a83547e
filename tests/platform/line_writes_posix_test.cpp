// Writes kept whole on the real platform: the charset probe and a prompt go
// to the caller in one write each. The line is a sequenced-packet socket,
// whose reader gets each write as one record, so the writes can be counted.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/platform.h"
#include "platform/posix/program.h"
#include "platform/posix/render.h"
#include "tests/support/timing.h"

namespace {

constexpr const char* kOpenText = "COM1:38400,N,8,1,DT";

class LineWritesTest : public ::testing::Test {
   public:
    static void SetUpTestSuite() {
        static char name[] = "line_writes_posix_test";
        static char* argv[] = {name, nullptr};
        PlatformStart(1, argv);
        RenderSuppress();  // the test's terminal is not the operator's screen
    }
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        caller_ = fds[0];
        door_ = fds[1];
    }
    // The line opened on a copy of the door's end, which the line closes.
    void Open(const char* charset) {
        SerialClose();
        ASSERT_TRUE(SerialSetCharset(charset));
        setenv("DOOR_COM1", ("fd:" + std::to_string(dup(door_))).c_str(), 1);
        SerialOpen(kRemoteChannel, kOpenText);
    }
    void TearDown() override {
        SerialClose();
        close(caller_);
        close(door_);
        unsetenv("DOOR_COM1");
        SerialSetCharset("cp437");
    }
    // Every write the door made so far, one record each.
    std::vector<std::string> Writes() {
        std::vector<std::string> writes;
        char record[65536];
        for (ssize_t n; (n = recv(caller_, record, sizeof record, MSG_DONTWAIT)) > 0;)
            writes.emplace_back(record, static_cast<size_t>(n));
        return writes;
    }
    int caller_ = -1, door_ = -1;
};

// The probe is the session's first output, when the line sends its first
// byte alone and each next block only twice as large.
TEST_F(LineWritesTest, TheCharsetProbeGoesInOneWrite) {
    Open("auto");
    const std::string answers = "\x1b[5;2R\x1b[5;3R";  // é took one column: UTF-8
    ASSERT_EQ(send(caller_, answers.data(), answers.size(), 0), static_cast<ssize_t>(answers.size()));
    SerialProbeCharset(1);
    SerialFlush();
    std::vector<std::string> writes = Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], kCharsetProbe);
}

// A prompt that would not fit in what is left of the block goes out whole
// in the write after it, counted in the bytes the caller gets: a UTF-8
// caller's box glyphs take three bytes each.
TEST_F(LineWritesTest, APromptGoesInOneWrite) {
    struct Case {
        const char* name;
        const char* charset;
        std::string before;
        std::string prompt;
        std::string promptOnWire;
    };
    const Case cases[] = {
        {"cp437", "cp437", std::string(250, 'a'), std::string(40, 'p'), std::string(40, 'p')},
        {"utf8 glyphs", "utf8", std::string(240, 'a'), std::string(10, '\xc4'),
         [] {
             std::string wire;
             for (int i = 0; i < 10; ++i) wire += "\xe2\x94\x80";  // ─
             return wire;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.charset);
        SerialFlush();  // as after a wait: the next block holds 256 bytes
        SerialWrite(c.before);
        SerialKeepTogether(c.prompt);
        SerialWrite(c.prompt);
        SerialFlush();
        EXPECT_EQ(Writes(), (std::vector<std::string>{c.before, c.promptOnWire}));
    }
}

}  // namespace
