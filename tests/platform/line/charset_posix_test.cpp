// The caller's charset on a real line (a pty named by DOOR_COM1): a reader
// who takes the bytes in pieces gets every character whole, keys split
// across reads are joined, and the start-up probe talks to a terminal on the
// other side.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "platform/line/charset.h"
#include "platform/platform.h"
#include "platform/posix/screen/render.h"
#include "tests/support/pty_process.h"
#include "tests/support/timing.h"

namespace {

constexpr const char* kOpenText = "COM1:38400,N,8,1,DT";

class CharsetLineTest : public ::testing::Test {
   public:
    static void SetUpTestSuite() {
        static char name[] = "charset_posix_test";
        static char* argv[] = {name, nullptr};
        PlatformStart(1, argv);
        RenderSuppress();
    }
    void SetUp() override {
        pty_ = OpenRawPty();
        setenv("DOOR_COM1", pty_.slaveName.c_str(), 1);
    }
    void TearDown() override {
        SerialClose();
        ClosePty(pty_);
        unsetenv("DOOR_COM1");
    }
    void Open(const char* charset) {
        ASSERT_TRUE(SerialSetCharset(charset));
        SerialOpen(kRemoteChannel, kOpenText);
    }
    PtyPair pty_;
};

}  // namespace

// The line takes what fits, in blocks: the count it reports is in the door's
// bytes, and a reader who takes the bytes in odd pieces, after letting the
// line fill, gets every character whole and in order.
TEST_F(CharsetLineTest, ReaderTakingPiecesGetsEveryCharacterWhole) {
    Open("utf8");
    std::string text;
    // 200 KB on the wire, past all a pty holds (about 64 KB and the reading
    // side's 4 KB), so that the line fills before anything is read.
    for (int i = 0; i < 100000; ++i) text += static_cast<char>(i % 3 == 0 ? 0xDB : i % 3 == 1 ? 0x82 : 'x');
    std::string expected;
    CharsetEncode(text, expected);
    expected += "!";
    std::string received;
    const int64_t deadline = NowMs() + 20000;
    std::atomic<int> partial{0};
    std::thread reader([&] {
        // The line fills meanwhile: nothing is read until a write went in
        // part, or for five seconds.
        for (int64_t until = NowMs() + 5000; partial.load() == 0 && NowMs() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (received.size() < expected.size() && NowMs() < deadline) {
            pollfd p = {pty_.master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[777];  // an odd size, so the pieces fall anywhere in a character
            ssize_t n = read(pty_.master, buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<size_t>(n));
        }
    });
    size_t done = 0;
    while (done < text.size() && NowMs() < deadline) {
        size_t taken = SerialWriteWithin(text.substr(done), 50);
        if (taken < text.size() - done) ++partial;
        done += taken;
    }
    SerialWrite("!");
    SerialClose();  // what the line still holds goes to the reader
    reader.join();
    ASSERT_EQ(done, text.size());
    EXPECT_GT(partial.load(), 0) << "the pty never filled: nothing was written in part";
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the caller's bytes differ from the encoding";
}

TEST_F(CharsetLineTest, KeysSplitAcrossReadsAreJoined) {
    Open("utf8");
    ASSERT_EQ(write(pty_.master, "a\xc3", 2), 2);
    int64_t until = NowMs() + 2000;
    std::string keys;
    while (keys.empty() && NowMs() < until) {
        PlatformWait(100);
        keys += SerialRead(SerialWaiting());
    }
    EXPECT_EQ(keys, "a");
    ASSERT_EQ(write(pty_.master, "\xa9\xe2\x96\x91", 4), 4);
    until = NowMs() + 2000;
    while (keys.size() < 3 && NowMs() < until) {
        PlatformWait(100);
        keys += SerialRead(SerialWaiting());
    }
    EXPECT_EQ(keys, "a\x82\xb0");
}

// The other side of the pty answers as a UTF-8 terminal would, with a key
// typed between its answers; the door gets the key and none of the answers,
// and its wait sees that key waiting.
TEST_F(CharsetLineTest, ProbeOverARealLine) {
    struct Case {
        const char* name;
        std::string secondReport;  // "": the terminal never answers
        const char* charset;
    };
    const Case cases[] = {
        {"UTF-8 terminal", "\x1b[7;2R", "utf8"},
        {"one byte per column", "\x1b[7;3R", "cp437"},
        {"no answer", "", "cp437"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Open("auto");
        std::string seen;
        std::thread terminal([&] {
            if (!ReadUntil(pty_.master, seen, "\x1b[6n\xc3\xa9\x1b[6n", 2000) || c.secondReport.empty())
                return;
            std::string answer =
                "\x1b[7;1R"
                "k" +
                c.secondReport;
            if (write(pty_.master, answer.data(), answer.size()) < 0) return;
        });
        int64_t start = NowMs();
        SerialProbeCharset(1);
        int64_t took = NowMs() - start;
        terminal.join();
        EXPECT_LT(took, 3000);
        if (c.secondReport.empty()) {
            EXPECT_GE(took, 900);  // it waited for the answer, and no longer than the bound
        }
        PlatformWait(0);  // the line hands on what it holds before any wait
        seen += ReadQuiet(pty_.master, 50, 500);
        EXPECT_EQ(seen, std::string(kCharsetProbe) + kCharsetProbeErase);
        if (!c.secondReport.empty()) {
            int64_t before = NowMs();
            PlatformWait(2000);
            EXPECT_LT(NowMs() - before, 1000) << "the key the probe kept does not wake the wait";
            EXPECT_EQ(SerialRead(SerialWaiting()), "k");
        }
        SerialWrite("\xdb");
        PlatformWait(0);
        EXPECT_EQ(ReadQuiet(pty_.master, 50, 500),
                  std::string(c.charset) == "utf8" ? "\xe2\x96\x88" : "\xdb");
    }
}

// A terminal that answers late, 300 ms after the probe, is still heard, and
// the door sleeps meanwhile in the wait for the caller's bytes: the probe
// costs the door almost no processor time.
TEST_F(CharsetLineTest, ProbeWaitsForALateAnswerWithoutSpinning) {
    Open("auto");
    std::string seen;
    std::thread terminal([&] {
        if (!ReadUntil(pty_.master, seen, "\x1b[6n\xc3\xa9\x1b[6n", 2000)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string answer = "\x1b[7;1R\x1b[7;2R";
        if (write(pty_.master, answer.data(), answer.size()) < 0) return;
    });
    timespec cpuBefore{}, cpuAfter{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
    int64_t start = NowMs();
    SerialProbeCharset(1);
    int64_t took = NowMs() - start;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
    terminal.join();
    const int64_t cpuMs =
        (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1000 + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1000000;
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 900) << "the answer did not end the probe's wait";
    EXPECT_LT(cpuMs, took / 3) << "the probe spun for its answer";
    SerialWrite("\xdb");
    PlatformWait(0);
    seen += ReadQuiet(pty_.master, 50, 500);
    EXPECT_EQ(seen, std::string(kCharsetProbe) + kCharsetProbeErase + "\xe2\x96\x88");
}
