// Doors on many nodes end at the same moment and append to one "error.log".
// Every record must land whole, once, and never inside another, also when
// the log ends in an end-of-file mark that each append writes over.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/files_text.h"
#include "tests/support/scratch_dir.h"

namespace {

std::string RecordFor(int writer, int seq, size_t payload) {
    std::string id = std::to_string(writer) + "/" + std::to_string(seq);
    return "begin " + id + "\r\nUser : " + std::string(payload, static_cast<char>('a' + writer % 26)) +
           "\r\nError: end " + id + "\r\n";
}

// Starts `writers` processes that wait on one pipe and then each append
// `records` records; returns once all have ended. Payloads vary up to
// maxPayload bytes so that some records are far larger than a page.
void AppendTogether(const std::string& path, int writers, int records, size_t maxPayload,
                    const std::string& trailer = "") {
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(gate[1]);
            char byte;
            while (read(gate[0], &byte, 1) > 0) {
            }
            int failures = 0;
            for (int r = 0; r < records; ++r) {
                std::string error;
                size_t payload =
                    (static_cast<size_t>(w) * 7919 + static_cast<size_t>(r) * 104729) % (maxPayload + 1);
                if (!FileAppendRecord(path, RecordFor(w, r, payload) + trailer, error)) ++failures;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        pids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // every writer starts now
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer could not append";
    }
}

// Splits the log after `prefix` into records and checks each is one of the
// expected ones, whole, and that every writer's records are all there in
// the order it wrote them. With endMark, the log ends in one byte 26.
void ExpectWholeRecords(std::string log, const std::string& prefix, int writers, int records,
                        size_t maxPayload, bool endMark = false) {
    ASSERT_EQ(log.compare(0, prefix.size(), prefix), 0) << "what was in the log before is damaged";
    if (endMark) {
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), '\x1a') << "the last record's end mark is gone";
        log.pop_back();
    }
    EXPECT_EQ(log.find('\x1a'), std::string::npos) << "an end-of-file mark stayed between records";
    std::map<int, int> next;
    size_t at = prefix.size();
    int count = 0;
    while (at < log.size()) {
        size_t space = log.find(' ', at);
        size_t slash = log.find('/', at);
        size_t end = log.find("\r\n", at);
        ASSERT_TRUE(log.compare(at, 6, "begin ") == 0 && space != std::string::npos &&
                    slash != std::string::npos && end != std::string::npos)
            << "no record starts at byte " << at;
        int w = std::stoi(log.substr(space + 1, slash - space - 1));
        int r = std::stoi(log.substr(slash + 1, end - slash - 1));
        ASSERT_TRUE(w >= 0 && w < writers && r >= 0 && r < records) << "unknown record at byte " << at;
        size_t payload = (static_cast<size_t>(w) * 7919 + static_cast<size_t>(r) * 104729) % (maxPayload + 1);
        std::string expected = RecordFor(w, r, payload);
        ASSERT_EQ(log.compare(at, expected.size(), expected), 0)
            << "record " << w << "/" << r << " is broken";
        EXPECT_EQ(next[w], r) << "writer " << w << " lost or reordered a record";
        next[w] = r + 1;
        at += expected.size();
        ++count;
    }
    EXPECT_EQ(count, writers * records);
}

class AppendRecordTest : public ScratchDirTest {};

TEST_F(AppendRecordTest, ManyWritersNeverInterleaveRecords) {
    const int writers = 60, records = 20;
    const size_t maxPayload = 70000;  // larger than a pipe or a page
    AppendTogether("error.log", writers, records, maxPayload);
    ExpectWholeRecords(ReadWholeFile("error.log"), "", writers, records, maxPayload);
}

// Each append cuts the log at its end-of-file mark before writing. Here
// every record ends in a mark, as some DOS tools leave one, so every append
// cuts: two writers that both saw the same mark must not cut away each
// other's records.
TEST_F(AppendRecordTest, WritersRacingOverEndMarksKeepEveryRecord) {
    const std::string old =
        "06-14-2026, 23:59:59 ******************************\r\nUser : Old\r\nError: x\r\n";
    {
        std::ofstream log("error.log", std::ios::binary | std::ios::trunc);
        log << old << '\x1a';
    }
    AppendTogether("error.log", 50, 40, 100, "\x1a");
    ExpectWholeRecords(ReadWholeFile("error.log"), old, 50, 40, 100, true);
}

}  // namespace
