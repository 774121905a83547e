// The guest's half of the UART test: what only the guest can see of its
// serial port, one report line per command, each starting with "@@" so the
// runner can pick it out of the console's other output.
//   uart_guest regs BASE     the modem control register of the UART at I/O
//                            address BASE, read from the port itself
//   uart_guest lines DEV     the modem lines as the driver reads them
//   uart_guest modes DEV     the line settings in force on DEV (run while
//                            the door holds it open)
//   uart_guest watch TAG DEV waits in the driver for DCD, DSR or CTS to
//                            change, then reports the lines and the time
//   uart_guest loop DEV LINES
//                            puts the UART in loopback with the modem inputs
//                            LINES on (any of dcd, dsr, cts, comma-separated,
//                            or "none"), or "off": out of loopback again
//   uart_guest run TAG ERR LOG SECONDS PROGRAM [ARG...]
//                            runs PROGRAM with standard input and output on
//                            /dev/null and standard error into ERR, kills it
//                            after SECONDS; reports its end, the time, and
//                            when LOG was last written
// Times are the guest's wall clock in ms. Built static by the runner, so it
// needs nothing in the guest; it uses no part of the door, so it is not one
// of the tests' *_probe programs.
#include <fcntl.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The modem control bits the serial driver takes through TIOCMSET.
#ifndef TIOCM_OUT1
#define TIOCM_OUT1 0x2000
#define TIOCM_OUT2 0x4000
#define TIOCM_LOOP 0x8000
#endif

constexpr int kUartMcr = 4;  // modem control register, from the base address
constexpr unsigned kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;

// One whole line per write, so the reports of probes running side by side
// never mix on the console.
void Report(const std::string& line) {
    std::string text = "@@" + line + "\n";
    ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
    (void)ignored;
}

[[noreturn]] void Fail(const std::string& what) {
    Report("error " + what + ": " + std::strerror(errno));
    std::exit(2);
}

std::string WallMs(const struct timespec& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%03ld",
                  static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000, t.tv_nsec % 1000000 / 1000);
    return text;
}

std::string NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return WallMs(now);
}

int OpenLine(const char* device) {
    // Non-blocking, so the open never waits for DCD; no controlling terminal.
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) Fail(std::string("open ") + device);
    return fd;
}

std::string LinesText(int fd) {
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) Fail("TIOCMGET");
    auto bit = [&](const char* name, int mask) {
        return std::string(" ") + name + "=" + ((lines & mask) ? "1" : "0");
    };
    return bit("DCD", TIOCM_CAR) + bit("DSR", TIOCM_DSR) + bit("CTS", TIOCM_CTS) + bit("RI", TIOCM_RNG) +
           bit("DTR", TIOCM_DTR) + bit("RTS", TIOCM_RTS);
}

int Regs(const char* baseText) {
    unsigned long base = std::strtoul(baseText, nullptr, 0);
    if (ioperm(base, 8, 1) != 0) Fail("ioperm");
    unsigned mcr = inb(static_cast<unsigned short>(base + kUartMcr));
    char text[80];
    std::snprintf(text, sizeof text, "regs mcr=0x%02x DTR=%d RTS=%d OUT2=%d", mcr, (mcr & kMcrDtr) ? 1 : 0,
                  (mcr & kMcrRts) ? 1 : 0, (mcr & kMcrOut2) ? 1 : 0);
    Report(text);
    return 0;
}

int Lines(const char* device) {
    int fd = OpenLine(device);
    Report("lines" + LinesText(fd));
    close(fd);
    return 0;
}

long SpeedOf(speed_t code) {
    static const struct {
        speed_t code;
        long bps;
    } kSpeeds[] = {{B75, 75},       {B110, 110},     {B150, 150},     {B300, 300},       {B600, 600},
                   {B1200, 1200},   {B1800, 1800},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},
                   {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
    for (const auto& s : kSpeeds)
        if (s.code == code) return s.bps;
    return -1;
}

int Modes(const char* device) {
    int fd = OpenLine(device);
    struct termios t;
    if (tcgetattr(fd, &t) != 0) Fail("tcgetattr");
    close(fd);
    // What cfmakeraw clears: no input, output or line processing at all.
    const tcflag_t cookedIn = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON;
    const tcflag_t cookedLocal = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
    bool raw = (t.c_iflag & cookedIn) == 0 && (t.c_oflag & OPOST) == 0 && (t.c_lflag & cookedLocal) == 0;
    int size = (t.c_cflag & CSIZE) == CS8   ? 8
               : (t.c_cflag & CSIZE) == CS7 ? 7
               : (t.c_cflag & CSIZE) == CS6 ? 6
                                            : 5;
    const char* parity = !(t.c_cflag & PARENB) ? "none" : (t.c_cflag & PARODD) ? "odd" : "even";
    char text[200];
    std::snprintf(text, sizeof text,
                  "modes ispeed=%ld ospeed=%ld size=%d parity=%s stop=%d raw=%d cread=%d clocal=%d hupcl=%d "
                  "crtscts=%d iflag=0x%x oflag=0x%x lflag=0x%x cflag=0x%x",
                  SpeedOf(cfgetispeed(&t)), SpeedOf(cfgetospeed(&t)), size, parity,
                  (t.c_cflag & CSTOPB) ? 2 : 1, raw ? 1 : 0, (t.c_cflag & CREAD) ? 1 : 0,
                  (t.c_cflag & CLOCAL) ? 1 : 0, (t.c_cflag & HUPCL) ? 1 : 0, (t.c_cflag & CRTSCTS) ? 1 : 0,
                  t.c_iflag, t.c_oflag, t.c_lflag, t.c_cflag);
    Report(text);
    return 0;
}

// Sleeps in the driver until the modem status interrupt reports a change.
// Started once the door has set the line up: changing the line settings
// turns the modem status interrupt off again unless the settings need it.
int Watch(const std::string& tag, const char* device) {
    int fd = OpenLine(device);
    Report("watching " + tag);
    while (ioctl(fd, TIOCMIWAIT, TIOCM_CAR | TIOCM_DSR | TIOCM_CTS) != 0) {
        if (errno != EINTR) Fail("TIOCMIWAIT");
    }
    std::string when = NowMs();
    Report("changed " + tag + " ms=" + when + LinesText(fd));
    return 0;
}

// In loopback a 16550's modem inputs follow its own outputs (DTR to DSR, RTS
// to CTS, OUT2 to DCD) and what it sends comes back to its receiver, so the
// guest itself can hold any one line the door reads off: the one way to
// show the door a modem that keeps carrier but holds CTS down, or one that
// drops only DCD. Out of loopback, DTR, RTS and OUT2 are raised again.
int Loop(const char* device, const std::string& lines) {
    int set = TIOCM_DTR | TIOCM_RTS | TIOCM_OUT2;
    if (lines != "off") {
        set = TIOCM_LOOP;
        if (lines.find("dcd") != std::string::npos) set |= TIOCM_OUT2;
        if (lines.find("dsr") != std::string::npos) set |= TIOCM_DTR;
        if (lines.find("cts") != std::string::npos) set |= TIOCM_RTS;
    }
    int fd = OpenLine(device);
    if (ioctl(fd, TIOCMSET, &set) != 0) Fail("TIOCMSET");
    std::string when = NowMs();
    Report("loop " + lines + " ms=" + when + LinesText(fd));
    close(fd);
    return 0;
}

volatile sig_atomic_t TimeIsUp = 0;
void OnAlarm(int) { TimeIsUp = 1; }

int Run(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: uart_guest run TAG ERR LOG SECONDS PROGRAM [ARG...]\n");
        return 2;
    }
    std::string tag = argv[2];
    const char* errPath = argv[3];
    const char* logPath = argv[4];
    int seconds = std::atoi(argv[5]);

    pid_t child = fork();
    if (child < 0) Fail("fork");
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        int err = open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null < 0 || err < 0) _exit(126);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(argv[6], argv + 6);
        _exit(127);
    }
    Report("started " + tag + " ms=" + NowMs());

    struct sigaction alarmAction = {};
    alarmAction.sa_handler = OnAlarm;  // no SA_RESTART: the wait below must return
    sigaction(SIGALRM, &alarmAction, nullptr);
    alarm(static_cast<unsigned>(seconds));
    int status = 0;
    bool killed = false;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) Fail("waitpid");
        if (TimeIsUp && !killed) {
            kill(child, SIGKILL);
            killed = true;
        }
    }
    std::string ended = NowMs();
    std::string code = killed                ? "killed"
                       : WIFEXITED(status)   ? std::to_string(WEXITSTATUS(status))
                       : WIFSIGNALED(status) ? "signal" + std::to_string(WTERMSIG(status))
                                             : "?";
    struct stat log;
    std::string logMs = stat(logPath, &log) == 0 ? WallMs(log.st_mtim) : "none";
    Report("exit " + tag + " code=" + code + " ms=" + ended + " log-ms=" + logMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "regs" && argc == 3) return Regs(argv[2]);
    if (command == "lines" && argc == 3) return Lines(argv[2]);
    if (command == "modes" && argc == 3) return Modes(argv[2]);
    if (command == "watch" && argc == 4) return Watch(argv[2], argv[3]);
    if (command == "loop" && argc == 4) return Loop(argv[2], argv[3]);
    if (command == "run") return Run(argc, argv);
    std::fprintf(stderr,
                 "usage: uart_guest regs BASE | lines DEV | modes DEV | watch TAG DEV | loop DEV LINES | "
                 "run TAG ERR LOG SECONDS PROGRAM [ARG...]\n");
    return 2;
}
