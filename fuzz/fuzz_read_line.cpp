// Arbitrary file contents through the platform's line reader, as a sysop's
// hand-edited configuration, a host's drop file or a bulletin may hold them,
// against a plain model of the rules: a byte 26 ends the file; a file with a
// carriage return ends its lines there (a line feed right after it belongs to
// the line end, any other line feed stays in the line); a file without one is
// a Unix text file whose lines end at line feeds. Then the same file as
// "error.log": an appended record continues over a byte 26 in its last 256
// bytes.
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr size_t kAppendOverMarkBytes = 256;

std::vector<std::string> ModelLines(const std::string& contents) {
    std::string text = contents.substr(0, contents.find('\x1a'));
    bool dos = text.find('\r') != std::string::npos;
    char end = dos ? '\r' : '\n';
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t stop = text.find(end, at);
        if (stop == std::string::npos) stop = text.size();
        lines.push_back(text.substr(at, stop - at));
        at = stop + 1;
        if (dos && at < text.size() && text[at] == '\n') ++at;
    }
    return lines;
}

std::string ModelAppend(const std::string& contents, const std::string& record) {
    size_t from = contents.size() > kAppendOverMarkBytes ? contents.size() - kAppendOverMarkBytes : 0;
    size_t mark = contents.find('\x1a', from);
    return contents.substr(0, mark) + record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzEnterScratchDir();
    FuzzFreshSession();
    FuzzEmptyScratchDir();
    const std::string path = "input.txt";
    std::string contents(reinterpret_cast<const char*>(data), size);
    FuzzWriteFile(path, contents);

    int16_t channel = FileFreeChannel();
    std::vector<std::string> lines;
    try {
        FileOpen(channel, path, FileMode::Read);
        while (!FileAtEnd(channel)) {
            lines.push_back(FileReadLine(channel));
            FUZZ_CHECK(lines.size() <= size, "more lines than bytes");
        }
    } catch (const FakeErrorStop& stop) {
        std::fprintf(stderr, "error stop: %s\n", stop.message.c_str());
        FUZZ_CHECK(false, "reading an existing file within its end stopped the program");
    }
    FUZZ_CHECK(lines == ModelLines(contents), "lines differ from the line-end and byte-26 rules");

    bool stopped = false;
    try {
        FileReadLine(channel);
    } catch (const FakeErrorStop& stop) {
        stopped = true;
        FUZZ_CHECK(stop.message.find(path) != std::string::npos, "read past the end: message names no file");
        FUZZ_CHECK(stop.message.find('\n') == std::string::npos, "error stop message is not one line");
    }
    FUZZ_CHECK(stopped, "a read past the end of the file did not stop the program");

    channel = FileFreeChannel();
    FileOpen(channel, path, FileMode::Binary);
    FUZZ_CHECK(FileLength(channel) == static_cast<int32_t>(size), "binary length differs from the file size");
    FileClose(channel);

    const std::string record = "06-15-2026, 12:00:00 ******\r\nUser : Sysop\r\nError: no carrier\r\n";
    std::string error;
    FUZZ_CHECK(FileAppendRecord(path, record, error), "appending a record to an ordinary file failed");
    FUZZ_CHECK(FuzzReadFile(path) == ModelAppend(contents, record), "record not appended over the end mark");
    return 0;
}
