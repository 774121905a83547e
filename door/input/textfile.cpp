// Showing a text file or a door's own lines to the caller and the operator,
// line by line, with a pause every screenful when asked.
#include "door/input/textfile.h"

#include <cstddef>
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

// Shows lines[first] onward, with the more-prompt after every kPageLines of
// them when pause is set; an answer other than Enter stops the showing.
void TextShowPaged(int16_t lineEnd, bool pause, const std::vector<std::string>& lines, std::size_t first) {
    for (std::size_t i = first; i < lines.size(); ++i) {
        PrintText(lineEnd, lines[i]);
        if (pause && (i - first + 1) % kPageLines == 0 && MorePause() != "\r") return;
    }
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

    TextShowPaged(-1, paging != 0, lines, 0);
}

void ShowLines(int16_t lineEnd, bool pause, const std::vector<std::string>& lines) {
    TextShowPaged(lineEnd, pause, lines, 1);
}
