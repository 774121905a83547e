// Writes kept whole on the real platform: the charset probe and a prompt go
// to the caller in one write each. The caller's line is a sequenced-packet
// socket, whose reader gets each write as one record, so the writes can be
// counted.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/pty_process.h"

namespace {

// Runs the probe program with the line on descriptor 5; every write it made
// to the caller, one record each. `answers` wait for it on the line.
std::vector<std::string> WritesOf(const std::vector<std::string>& args, const std::string& answers = "") {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    if (!answers.empty()) {
        EXPECT_EQ(send(fds[0], answers.data(), answers.size(), 0), static_cast<ssize_t>(answers.size()));
    }
    SpawnOptions options;
    options.argv = {ProbeBinary("line_writes_probe")};
    for (const std::string& arg : args) options.argv.push_back(arg);
    options.env = {"DOOR_COM1=fd:5", "DOOR_CHARSET"};
    options.inheritFd = fds[1];
    options.inheritAs = 5;
    Child probe = Spawn(options);
    close(fds[1]);
    EXPECT_EQ(WaitChild(probe, 5000), 0) << ChildStderr(probe);
    std::vector<std::string> writes;
    char record[65536];
    for (ssize_t n; (n = recv(fds[0], record, sizeof record, MSG_DONTWAIT)) > 0;)
        writes.emplace_back(record, static_cast<size_t>(n));
    close(fds[0]);
    return writes;
}

// The probe is the session's first output, when the line sends its first
// byte alone and each next block only twice as large.
TEST(LineWritesE2eTest, TheCharsetProbeGoesInOneWrite) {
    const std::string answers = "\x1b[5;2R\x1b[5;3R";  // é took one column: a UTF-8 terminal
    std::vector<std::string> writes = WritesOf({"charset"}, answers);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], "\r\x1b[6n\xc3\xa9\x1b[6n");
}

// A prompt that would not fit in what is left of the block goes out whole
// in the write after it, counted in the bytes the caller gets: a UTF-8
// caller's box glyphs take three bytes each.
TEST(LineWritesE2eTest, APromptGoesInOneWrite) {
    std::string box;
    for (int i = 0; i < 10; ++i) box += "\xe2\x94\x80";  // ─, PC byte 196
    struct Case {
        const char* charset;
        std::string before, prompt, promptOnWire;
    };
    const Case cases[] = {
        {"cp437", std::string(250, 'a'), std::string(40, 'p'), std::string(40, 'p')},
        {"utf8", std::string(240, 'a'), std::string(10, '\xc4'), box},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(WritesOf({"prompt", c.charset, c.before, c.prompt}),
                  (std::vector<std::string>{c.before, c.promptOnWire}));
    }
}

}  // namespace
