/*
 * Builds a throwaway door directory for a benchmark run, reads files back from it and deletes it.
 * MakeInstall generates the settings, the drop file and both bulletins, and the path it returns is
 * the only link to the later calls, so RemoveInstall must come last. Bulletin text is
 * pseudo-random but repeatable, padded to an exact size. A failed set-up ends the process with
 * status 2.
 */
#include "bench/install.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// A fixed-seed generator: every run shows the caller the same bulletin.
struct Lcg {
    uint32_t state = 20260615;
    uint32_t Next() {
        // Unsigned overflow wraps modulo 2^32, as the generator needs; the low eight bits are
        // dropped because they repeat soonest.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

const char* const kWords[] = {"the",    "sysop", "says",  "welcome", "to",      "node", "callers", "files",
                              "upload", "ratio", "doors", "tonight", "message", "base", "new",     "scan"};

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // A failed open leaves the stream failed too, so this one test also covers a file that could
    // not be created.
    if (!out) {
        std::fprintf(stderr, "door_bench: cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fills the text up to exactly `bytes` with a last line of plain letters.
std::string FinishAt(std::string text, size_t bytes) {
    size_t left = bytes - text.size();  // at least 2 by the callers' margin
    // With 60000 bytes wanted and 59850 present, left is 150: 148 fillers and the two line-end
    // bytes.
    text.append(left - 2, '=');
    text += "\r\n";
    return text;
}

}  // namespace

std::string ColourBulletin(size_t bytes) {
    Lcg rng;
    std::string text;
    std::string line;
    const size_t margin = 200;
    while (text.size() + margin < bytes) {
        line.clear();
        int visible = 0;
        // Counts screen columns, not bytes. A pass starting at 57 can add a run of 8 and a word of
        // 8, so a line ends by column 73.
        while (visible < 58) {
            uint32_t pick = rng.Next();
            switch (pick % 8) {
                case 0:
                    line += "\x1b[0m";
                    break;
                case 1: {  // box-drawing run
                    int run = 3 + int(pick >> 4) % 6;
                    for (int i = 0; i < run; ++i) line += char(0xB0 + (rng.Next() % 0x2C));
                    visible += run;
                    break;
                }
                case 2: {  // skip ahead, as ANSI editors save blanks
                    int n = 1 + int(pick >> 4) % 4;
                    line += "\x1b[" + std::to_string(n) + "C";
                    visible += n;
                    break;
                }
                default:
                    break;
            }
            // One draw supplies every field from different bits: pick 40 gives bold, foreground 1
            // and background 0, so ESC[1;31;40m.
            line += "\x1b[" + std::string((pick >> 3) & 1 ? "1;" : "0;") + "3" +
                    std::to_string((pick >> 5) % 8) + ";4" + std::to_string((pick >> 9) % 8) + "m";
            std::string word = kWords[(pick >> 13) % 16];
            line += word + " ";
            visible += int(word.size()) + 1;
        }
        line += "\x1b[0m\r\n";
        text += line;
    }
    return FinishAt(text, bytes);
}

std::string PlainBulletin(size_t bytes) {
    Lcg rng;
    std::string text;
    // A line has at most 69 + 8 + 2 = 79 bytes, so the margin of 100 leaves FinishAt room.
    while (text.size() + 100 < bytes) {
        std::string line;
        while (line.size() < 70) line += std::string(kWords[rng.Next() % 16]) + " ";
        text += line + "\r\n";
    }
    return FinishAt(text, bytes);
}

std::string MakeInstall(const InstallSettings& settings) {
    char pattern[] = "/tmp/door-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern must be a writable array.
    if (!mkdtemp(pattern)) {
        std::perror("door_bench: mkdtemp");
        std::exit(2);
    }
    std::string dir = pattern;
    // Order is the format: the door reads these by position. The final "0" makes BulletinRun wait
    // for a key.
    std::vector<std::string> config = {"door.sys",                            // drop file
                                       "1",                                   // its layout
                                       "1",                                   // node
                                       "4",                                   // interrupt line
                                       "38400",                               // speed
                                       std::to_string(settings.idleMinutes),  // inactivity limit
                                       std::to_string(settings.timeMinutes),  // time limit
                                       "bull.ans",
                                       "bull.txt",
                                       "N",
                                       "0"};  // colour, plain, no paging, prompt
    std::string cfg;
    for (auto& line : config) cfg += line + "\r\n";
    WriteFile(dir + "/door.cfg", cfg);

    std::vector<std::string> drop(52, "0");
    drop[0] = "COM1:";
    drop[1] = "38400";
    drop[9] = "BENCH CALLER";
    drop[10] = "Springfield, IL";
    drop[18] = std::to_string(settings.dropMinutes);
    drop[19] = "GR";
    drop[37] = "Y";
    std::string sys;
    for (auto& line : drop) sys += line + "\r\n";
    WriteFile(dir + "/door.sys", sys);

    WriteFile(dir + "/bull.ans", ColourBulletin(kBulletinBytes));
    WriteFile(dir + "/bull.txt", PlainBulletin(kBulletinBytes));
    return dir;
}

void RemoveInstall(const std::string& dir) {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, so a directory that cannot be
    // removed is left behind silently.
    std::filesystem::remove_all(dir, ignored);
}

std::string InstallBulletin(const std::string& dir) { return ReadFile(dir + "/bull.ans"); }

// Empty when no error.log exists, as in a new installation.
std::string InstallErrorLog(const std::string& dir) { return ReadFile(dir + "/error.log"); }
