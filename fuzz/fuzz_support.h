// Small helpers shared by the fuzz targets of the door library.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "door/door.h"
#include "fuzz_check.h"
#include "platform/fake/fake_platform.h"

// The scripted platform and the session back to the state of a fresh program.
inline void FuzzFreshSession() {
    FakeReset();
    DoorSession = DoorSessionRecord{};
}

// One scratch directory per fuzzing process, entered once; files that an
// input creates are removed before the next input.
inline void FuzzEnterScratchDir() {
    static bool entered = false;
    if (entered) return;
    char pattern[] = "/tmp/doorfuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr || chdir(dir) != 0) {
        std::perror("fuzz scratch directory");
        std::abort();
    }
    entered = true;
}

inline void FuzzEmptyScratchDir() {
    DIR* dir = opendir(".");
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") unlink(name.c_str());
    }
    closedir(dir);
}

inline void FuzzWriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string FuzzReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes the next byte of the input, 0 once it is used up.
struct FuzzBytes {
    const uint8_t* data;
    size_t size;
    uint8_t Next() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::string Take(size_t n) {
        n = n < size ? n : size;
        std::string bytes(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return bytes;
    }
    std::string Rest() { return Take(size); }
};
