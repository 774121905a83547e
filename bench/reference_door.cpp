// The floor under the door's reaction times: the least a program can do to
// be a door at a key prompt. It opens the caller's line the way the door does
// (the device named by DOOR_COM1, or standard input and output for `stdio`),
// sends a reset sequence at once, sends the installation's bulletin one byte
// per write as the door does, shows the key prompt, sleeps in poll() on the
// line and the operator's keyboard, and on a key erases the prompt one byte
// per write and ends; on a hang-up it ends. Timed by the same code as the
// door, it shows how much of a reaction time is the machine's own.
//
// Started on a terminal of its own (the operator's), it also wakes once a
// minute and writes the minutes left to that terminal's status row in one
// write: the least a door with a drawn screen does while it waits. With
// REFERENCE_MINUTES=1 in its environment it wakes once a minute without a
// terminal too, and writes nothing: the least a door that watches the time
// does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static void Send(int fd, const std::string& bytes) {
    for (char byte : bytes) {
        if (write(fd, &byte, 1) != 1) _exit(0);  // the line has gone
    }
}

int main() {
    const char* device = std::getenv("DOOR_COM1");
    if (!device) {
        std::fprintf(stderr, "reference_door: DOOR_COM1 is not set\n");
        return 1;
    }
    // A hang-up is seen in poll(), as the door sees it, not as a signal.
    signal(SIGHUP, SIG_IGN);
    bool stdio = std::strcmp(device, "stdio") == 0;
    int line = stdio ? 0 : open(device, O_RDWR | O_NOCTTY);
    int out = stdio ? 1 : line;
    if (line < 0) {
        std::fprintf(stderr, "reference_door: cannot open %s\n", device);
        return 1;
    }
    Send(out, "\x1b[0m");

    int keyboard = -1;
    termios saved{};
    if (!stdio && isatty(0)) {
        keyboard = 0;
        tcgetattr(0, &saved);
        termios raw = saved;
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
    }
    std::string bulletin;
    if (FILE* file = std::fopen("bull.ans", "rb")) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bulletin.append(chunk, got);
        std::fclose(file);
    }
    Send(out, "\f" + bulletin + "[Press a key]");

    pollfd fds[2] = {{line, POLLIN, 0}, {keyboard, POLLIN, 0}};
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int minutesLeft = 59;
    const char* minutes = std::getenv("REFERENCE_MINUTES");
    const bool tick = keyboard >= 0 || (minutes != nullptr && std::strcmp(minutes, "1") == 0);
    for (;;) {
        int timeout = -1;
        if (tick) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long elapsedMs =
                (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
            long long nextMs = (60 - minutesLeft) * 60000LL;
            timeout = nextMs > elapsedMs ? static_cast<int>(nextMs - elapsedMs) : 0;
        }
        if (poll(fds, keyboard >= 0 ? 2 : 1, timeout) == 0) {
            --minutesLeft;
            if (keyboard < 0) continue;
            char status[64];
            int n = std::snprintf(status, sizeof status, "\x1b[25;76H\x1b[30m\x1b[47m%2d\x1b[23;14H\x1b[m",
                                  minutesLeft);
            if (write(1, status, static_cast<size_t>(n)) != n) break;
            continue;
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) break;
        int from = (fds[0].revents & POLLIN) ? line : (fds[1].revents & POLLIN) ? keyboard : -1;
        if (from < 0) continue;
        char key;
        if (read(from, &key, 1) != 1) break;
        Send(out, std::string(13, '\b') + std::string(13, ' ') + std::string(13, '\b'));
        break;
    }
    if (keyboard >= 0) tcsetattr(0, TCSANOW, &saved);
    return 0;
}
