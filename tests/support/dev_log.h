// A system log socket of the test's own, seen by a program as /dev/log: the
// program runs in a mount namespace of its own where /dev is a scratch
// folder holding that socket and the devices a door opens. The test reads
// the log's lines, or fills the socket and leaves it unread, as a log whose
// reader has stopped.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pty_process.h"

struct DevLog {
    std::string dir;  // what the program sees as /dev
    int reader = -1;  // the log's end, bound at dir/log
    long filler = 0;  // lines the test put in to fill it

    DevLog() {
        dir = MakeTempDir();
        for (const char* device : kDevices) {
            std::string from = std::string("/dev/") + device;
            if (std::filesystem::exists(from))
                close(open((dir + "/" + device).c_str(), O_CREAT | O_WRONLY, 0600));
        }
        std::filesystem::create_directory(dir + "/pts");
        std::filesystem::create_symlink("/proc/self/fd", dir + "/fd");
        reader = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = Address(dir + "/log");
        if (bind(reader, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(reader);
            reader = -1;
        }
    }
    ~DevLog() {
        if (reader >= 0) close(reader);
        std::filesystem::remove_all(dir);
    }
    DevLog(const DevLog&) = delete;
    DevLog& operator=(const DevLog&) = delete;

    // Whether this machine lets the test make a mount namespace (root).
    static bool Possible() { return Shell("unshare -m true 2>/dev/null && echo yes") == "yes\n"; }

    // The words that run a program in the namespace: prepended to its argv.
    std::vector<std::string> Wrapper() const {
        std::string binds;
        for (const char* device : kDevices)
            binds += std::string("[ -e /dev/") + device + " ] && mount --bind /dev/" + device + " \"$0/" +
                     device + "\"; ";
        return {"/usr/bin/unshare",
                "-m",
                "--propagation",
                "private",
                "/bin/sh",
                "-c",
                binds + "mount --rbind /dev/pts \"$0/pts\" && mount --rbind \"$0\" /dev && exec \"$@\"",
                dir};
    }

    // For a child process of the test: its /dev becomes the folder, with
    // the log and nothing else of the devices.
    bool EnterInThisProcess() const {
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(dir.c_str(), "/dev", nullptr, MS_BIND, nullptr) == 0;
    }

    // Fills the socket until it takes no more; nobody reads it afterwards.
    void Fill() {
        int writer = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = Address(dir + "/log");
        connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address);
        while (send(writer, "filler", 6, MSG_DONTWAIT) == 6) ++filler;
        close(writer);
    }

    // The lines waiting, oldest first, the test's own filler left out.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        char line[4096];
        for (ssize_t n; (n = recv(reader, line, sizeof line, MSG_DONTWAIT)) >= 0;)
            if (std::string(line, static_cast<size_t>(n)) != "filler")
                lines.emplace_back(line, static_cast<size_t>(n));
        return lines;
    }

   private:
    static constexpr const char* kDevices[] = {"null", "zero", "random", "urandom", "tty", "ptmx"};
    static sockaddr_un Address(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }
};
