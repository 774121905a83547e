// The yardsticks for the door's output: a plain program that pushes a file to
// the caller's line one byte per write, as the door's output rule once was,
// with nothing else done per byte; or, with --whole, the whole file in one
// write, the least any program can do on that line (--telnet: with byte 255
// doubled, as it travels on a telnet connection). It first sends a form
// feed, the same mark the door sends before its bulletin, so both are timed
// from the same kind of byte.
//
//   one_byte_writer [--whole [--telnet]] DEVICE|stdio FILE
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

static void WriteByte(int fd, char byte) {
    for (;;) {
        ssize_t n = write(fd, &byte, 1);
        if (n == 1) return;
        if (n < 0 && errno == EINTR) continue;
        std::fprintf(stderr, "one_byte_writer: write: %s\n", std::strerror(errno));
        _exit(1);
    }
}

// Everything in one write; the kernel may take it in pieces.
static void WriteWhole(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        std::fprintf(stderr, "one_byte_writer: write: %s\n", std::strerror(errno));
        _exit(1);
    }
}

int main(int argc, char** argv) {
    bool whole = false, telnet = false;
    while (argc > 1 && argv[1][0] == '-' && argv[1][1] == '-') {
        if (std::strcmp(argv[1], "--whole") == 0) {
            whole = true;
        } else if (std::strcmp(argv[1], "--telnet") == 0) {
            telnet = true;
        } else {
            break;
        }
        ++argv;
        --argc;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: one_byte_writer [--whole [--telnet]] DEVICE|stdio FILE\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "one_byte_writer: cannot read %s\n", argv[2]);
        return 1;
    }
    std::stringstream content;
    content << in.rdbuf();
    const std::string bytes = content.str();

    int fd = 1;
    if (std::strcmp(argv[1], "stdio") != 0) {
        fd = open(argv[1], O_RDWR | O_NOCTTY);
        if (fd < 0) {
            std::fprintf(stderr, "one_byte_writer: open %s: %s\n", argv[1], std::strerror(errno));
            return 1;
        }
    }
    if (whole) {
        std::string all;
        for (char byte : bytes) {
            all += byte;
            if (telnet && byte == '\xff') all += byte;
        }
        WriteByte(fd, '\f');
        WriteWhole(fd, all);
        return 0;
    }
    WriteByte(fd, '\f');
    for (char byte : bytes) WriteByte(fd, byte);
    return 0;
}
