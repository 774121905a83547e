// Showing a text file to the caller and the operator, line by line, with a
// pause every screenful when asked.
#include "door/input/textfile.h"

#include <string>
#include <vector>

#include "door/input/prompts.h"
#include "door/output/output.h"
#include "door/session/session.h"
#include "platform/platform.h"

namespace {

// The whole file, read before the first line is sent, so the file is closed
// while the caller reads and a file changed meanwhile cannot change what is
// shown. Reading stops, and nothing is shown, should the file have grown past
// the limit since its length was checked.
bool TextFileLoad(const std::string& path, std::vector<std::string>& lines) {
    int16_t channel = FileFreeChannel();
    FileOpen(channel, path, FileMode::Read);
    int64_t bytes = 0;
    while (!FileAtEnd(channel)) {
        lines.push_back(FileReadLine(channel));
        bytes += static_cast<int64_t>(lines.back().size());
        if (bytes > kMaxShowFileBytes) break;
    }
    FileClose(channel);
    return bytes <= kMaxShowFileBytes;
}

}  // namespace

void ShowTextFile(int16_t clearFirst, int16_t paging, const std::string& path) {
    if (!FileExists(path)) return;
    if (clearFirst != 0) ClearScreen();

    int16_t channel = FileFreeChannel();
    FileOpen(channel, path, FileMode::Binary);
    int32_t length = FileLength(channel);
    FileClose(channel);
    if (length > kMaxShowFileBytes) return;

    std::vector<std::string> lines;
    if (!TextFileLoad(path, lines)) return;

    for (size_t index = 1; index <= lines.size(); ++index) {
        PrintText(-1, lines[index - 1]);
        if (paging != 0 && index % kPageLines == 0 && MorePause() != "\r") return;
    }
}
