// The caller's line on the real platform, over a pty pair that DOOR_COM1
// names: bytes both ways, the modem status, hang-ups, and waiting.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/posix/program/program.h"
#include "platform/posix/screen/render.h"
#include "tests/support/pty_process.h"
#include "tests/support/timing.h"

namespace {

constexpr const char* kOpenText = "COM1:38400,N,8,1,DT";

// Waits (the door's way) until count bytes wait on the line, or 2 seconds.
bool AwaitBytes(int count) {
    int64_t deadline = NowMs() + 2000;
    while (SerialWaiting() < count && NowMs() < deadline) PlatformWait(100);
    return SerialWaiting() >= count;
}

class SerialLineTest : public ::testing::Test {
   public:
    static void SetUpTestSuite() {
        static char name[] = "serial_posix_test";
        static char* argv[] = {name, nullptr};
        PlatformStart(1, argv);
        RenderSuppress();  // the test's terminal is not the operator's screen
    }
    void SetUp() override {
        pty_ = OpenRawPty();
        setenv("DOOR_COM1", pty_.slaveName.c_str(), 1);
        SerialOpen(kRemoteChannel, kOpenText);
    }
    void TearDown() override {
        SerialClose();
        ClosePty(pty_);
        unsetenv("DOOR_COM1");
    }
    void HangUp() {
        close(pty_.master);
        pty_.master = -1;
    }
    PtyPair pty_;
};

}  // namespace

TEST(SerialOpenText, AcceptsOnlyTheDoorsForm) {
    struct Case {
        const char* text;
        bool ok;
        int port;
        long speed;
        int irq;
    };
    const Case cases[] = {
        {"COM1:38400,N,8,1,DT", true, 1, 38400, 0},
        {"COM4:75,N,8,1,DT", true, 4, 75, 0},
        {"COM2:115200,N,8,1,DT,IR15", true, 2, 115200, 15},
        {"COM3:2400,N,8,1,DT,IR2", true, 3, 2400, 2},
        {"COM3:2400,N,8,1,DT,IR1.6", true, 3, 2400, 1},
        {"COM3:2400,N,8,1,DT,IR15.75", true, 3, 2400, 15},
        {"COM1:38400,N,8,1,DT,IR1.0", false, 0, 0, 0},
        {"COM1:38400,N,8,1,DT,IR2.", false, 0, 0, 0},
        {"COM0:38400,N,8,1,DT", false, 0, 0, 0},
        {"COM5:38400,N,8,1,DT", false, 0, 0, 0},
        // The port's name in any case, as DOS took it.
        {"com1:38400,N,8,1,DT", true, 1, 38400, 0},
        {"Com2:38400,N,8,1,DT", true, 2, 38400, 0},
        {"cOM3:38400,N,8,1,DT", true, 3, 38400, 0},
        {"con1:38400,N,8,1,DT", false, 0, 0, 0},
        {"COM1:14400,N,8,1,DT", false, 0, 0, 0},
        {"COM1:230400,N,8,1,DT", false, 0, 0, 0},
        {"COM1:1152000,N,8,1,DT", false, 0, 0, 0},
        {"COM1:,N,8,1,DT", false, 0, 0, 0},
        {"COM1:38400,E,7,1,DT", false, 0, 0, 0},
        {"COM1:38400,N,8,1", false, 0, 0, 0},
        {"COM1:38400,N,8,1,DT,IR1", false, 0, 0, 0},
        {"COM1:38400,N,8,1,DT,IR16", false, 0, 0, 0},
        {"COM1:38400,N,8,1,DT,IR", false, 0, 0, 0},
        {"COM1:38400,N,8,1,DT,IR4x", false, 0, 0, 0},
        {"COM1:38400,N,8,1,DT ", false, 0, 0, 0},
        {"COM0:", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SerialSettings settings;
        ASSERT_EQ(SerialParseOpenText(c.text, settings), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(settings.port, c.port);
        EXPECT_EQ(settings.speed, c.speed);
        EXPECT_EQ(settings.irq, c.irq);
    }
}

TEST_F(SerialLineTest, CarriesEveryByteBothWays) {
    const std::string in("hello\0\xff\r\n", 9);
    ASSERT_EQ(write(pty_.master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    ASSERT_TRUE(AwaitBytes(9));
    EXPECT_EQ(SerialRead(3), "hel");
    EXPECT_EQ(SerialRead(100), in.substr(3));  // takes only what waits, never blocks
    EXPECT_EQ(SerialWaiting(), 0);
    EXPECT_EQ(SerialRead(5), "");

    std::string out;
    for (int b = 0; b < 256; ++b) out += static_cast<char>(b);
    out += out;
    SerialWrite(out);
    PlatformWait(0);  // output goes out before every wait
    std::string got;
    EXPECT_TRUE(ReadUntil(pty_.master, got, out, 2000));
    EXPECT_EQ(got, out);  // raw: nothing added, nothing translated
}

TEST_F(SerialLineTest, ModemStatusShowsCarrierUntilTheCallerHangsUp) {
    EXPECT_EQ(SerialModemStatus(1), 0xB0);
    EXPECT_EQ(SerialModemStatus(2), 0);  // not the open port
    HangUp();
    EXPECT_EQ(SerialModemStatus(1) & 0x80, 0);
    SerialWrite(std::string(10000, 'x'));  // dropped; the process lives on
    EXPECT_EQ(SerialModemStatus(1) & 0x80, 0);
    EXPECT_EQ(SerialRead(10), "");
    SerialClose();
    EXPECT_EQ(SerialModemStatus(1), 0);  // nothing open
}

TEST_F(SerialLineTest, ClosingLeavesTheLineUp) {
    // A serial port starts with hang-up on close set; the door must clear it.
    SerialClose();
    termios modes{};
    ASSERT_EQ(tcgetattr(pty_.slave, &modes), 0);
    modes.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(pty_.slave, TCSANOW, &modes), 0);
    SerialOpen(kRemoteChannel, kOpenText);
    ASSERT_EQ(tcgetattr(pty_.slave, &modes), 0);
    EXPECT_EQ(modes.c_cflag & HUPCL, 0u) << "closing would drop DTR";
    EXPECT_NE(modes.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(cfgetospeed(&modes), static_cast<speed_t>(B38400));
    SerialClose();
    ASSERT_EQ(tcgetattr(pty_.slave, &modes), 0);
    EXPECT_EQ(modes.c_cflag & HUPCL, 0u);
    // The caller is still connected: bytes still pass.
    ASSERT_EQ(write(pty_.slave, "x", 1), 1);
    std::string got;
    EXPECT_TRUE(ReadUntil(pty_.master, got, "x", 1000));
}

// The host's modes go back on the line at the end, and at a signal's end,
// all but hang-up on close, which stays off so that DTR stays up.
TEST_F(SerialLineTest, TheLineGoesBackAsTheHostHadIt) {
    for (bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "signal-time restore" : "close");
        SerialClose();
        termios host{};
        ASSERT_EQ(tcgetattr(pty_.slave, &host), 0);
        host.c_iflag = ICRNL | IXON | IMAXBEL;
        host.c_oflag = OPOST | ONLCR;
        host.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
        host.c_cflag = CS7 | CREAD | PARENB | HUPCL;
        host.c_cc[VMIN] = 3;
        host.c_cc[VERASE] = 8;
        cfsetspeed(&host, B2400);
        ASSERT_EQ(tcsetattr(pty_.slave, TCSANOW, &host), 0);
        ASSERT_EQ(tcgetattr(pty_.slave, &host), 0);

        SerialOpen(kRemoteChannel, kOpenText);
        termios during{};
        ASSERT_EQ(tcgetattr(pty_.slave, &during), 0);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "the door's line is raw";
        if (bySignal)
            SerialEmergencyRestore();
        else
            SerialClose();

        termios after{};
        ASSERT_EQ(tcgetattr(pty_.slave, &after), 0);
        EXPECT_EQ(after.c_iflag, host.c_iflag);
        EXPECT_EQ(after.c_oflag, host.c_oflag);
        EXPECT_EQ(after.c_lflag, host.c_lflag);
        EXPECT_EQ(after.c_cflag, host.c_cflag & ~HUPCL);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&host));
        for (int i = 0; i < NCCS; ++i) EXPECT_EQ(after.c_cc[i], host.c_cc[i]) << "c_cc[" << i << "]";
    }
}

// A reader who stops reading holds a write for as long as the line is up,
// without a device time-out and without spinning; the bounded form gives up
// at its time and says how much went.
TEST_F(SerialLineTest, AWriteWaitsForAReaderWhoStopsReading) {
    const std::string burst(200000, 'x');
    int64_t cpu = CpuMs();
    int64_t start = NowMs();
    size_t taken = SerialWriteWithin(burst, 1500);
    EXPECT_GE(NowMs() - start, 1400);
    EXPECT_LT(taken, burst.size());
    EXPECT_GT(taken, 0u);
    EXPECT_LT(CpuMs() - cpu, 100) << "a stalled write spins";
    EXPECT_EQ(SerialModemStatus(1), 0xB0) << "a stalled reader is still connected";

    // The reader comes back after two seconds and reads everything.
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        while (got.size() < taken + burst.size()) {
            std::string more = ReadQuiet(pty_.master, 1000, 10000);
            if (more.empty()) break;
            got += more;
        }
    });
    SerialWrite(burst);
    SerialClose();  // the end waits while the reader takes what is left
    reader.join();
    EXPECT_EQ(got.size(), taken + burst.size());
    SerialOpen(kRemoteChannel, kOpenText);

    // A hang-up during the wait ends it; the bytes are dropped.
    SerialWriteWithin(burst, 0);
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        HangUp();
    });
    start = NowMs();
    SerialWrite(burst);
    later.join();
    EXPECT_LT(NowMs() - start, 3000);
    EXPECT_EQ(SerialModemStatus(1) & 0x80, 0);
}

TEST_F(SerialLineTest, WaitSleepsWithoutSpinningAndWakesForTheLine) {
    int64_t cpu = CpuMs();
    int64_t start = NowMs();
    PlatformWait(300);
    int64_t slept = NowMs() - start;
    EXPECT_GE(slept, 250);
    EXPECT_LT(CpuMs() - cpu, 50) << "PlatformWait spins";

    struct Wake {
        const char* name;
        void (*cause)(SerialLineTest*);
        bool hangUp;
    };
    const Wake wakes[] = {
        {"a caller byte", [](SerialLineTest* t) { (void)!write(t->pty_.master, "k", 1); }, false},
        {"SIGHUP", [](SerialLineTest*) { kill(getpid(), SIGHUP); }, true},
        {"the caller hanging up", [](SerialLineTest* t) { t->HangUp(); }, true},
    };
    for (const Wake& w : wakes) {
        SCOPED_TRACE(w.name);
        SerialClose();
        ClosePty(pty_);
        pty_ = OpenRawPty();
        setenv("DOOR_COM1", pty_.slaveName.c_str(), 1);
        SerialOpen(kRemoteChannel, kOpenText);

        std::thread later([this, &w] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            w.cause(this);
        });
        start = NowMs();
        PlatformWait(10000);
        int64_t waited = NowMs() - start;
        later.join();
        EXPECT_LT(waited, 3000);
        if (!w.hangUp) {
            EXPECT_EQ(SerialModemStatus(1), 0xB0);
            EXPECT_EQ(SerialRead(1), "k");
        } else {
            EXPECT_EQ(SerialModemStatus(1) & 0x80, 0) << "no carrier after a hang-up";
            start = NowMs();
            PlatformWait(10000);  // the line is down: nothing to wait for
            EXPECT_LT(NowMs() - start, 1000);
        }
    }
}

TEST(SerialLocal, NothingOpenReadsAsNoLine) {
    EXPECT_FALSE(SerialIsOpen());
    EXPECT_EQ(SerialWaiting(), 0);
    EXPECT_EQ(SerialRead(4), "");
    EXPECT_EQ(SerialModemStatus(1), 0);
}

// A host may hand the caller over as a Unix socket of its own: the door
// connects to the path that DOOR_COM1 names.
TEST(SerialSocketPath, ConnectsAndCarriesBytesUntilTheHostCloses) {
    std::string path = "/tmp/serial-socket-" + std::to_string(getpid());
    unlink(path.c_str());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    setenv("DOOR_COM1", path.c_str(), 1);
    SerialOpen(kRemoteChannel, kOpenText);
    int host = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(host, 0);

    SerialWrite("hello\xff");
    SerialWaiting();  // output goes out before the line is read
    std::string got;
    EXPECT_TRUE(ReadUntil(host, got, "hello\xff", 2000));
    ASSERT_EQ(write(host, "k\r", 2), 2);
    ASSERT_TRUE(AwaitBytes(2));
    EXPECT_EQ(SerialRead(2), "k\r");
    EXPECT_EQ(SerialModemStatus(1), 0xB0);
    close(host);
    EXPECT_EQ(SerialModemStatus(1) & 0x80, 0);
    SerialClose();
    close(listener);
    unlink(path.c_str());
    unsetenv("DOOR_COM1");
}
