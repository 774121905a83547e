/*
 * Creates the temporary directory and notes the starting one on the first entry; later entries
 * delete and remake it, so they must change into it again.
 */
#include "tests/support/scratch_dir.h"

#include <unistd.h>

#include <filesystem>

#include "tests/support/pty_process.h"

void ScratchDirTest::EnterEmptyDir() {
    if (dir_.empty()) {
        startDir_ = std::filesystem::current_path().string();
        dir_ = MakeTempDir();
    }
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    ASSERT_EQ(chdir(dir_.c_str()), 0) << dir_;
}

void ScratchDirTest::LeaveDir() {
    if (dir_.empty()) return;
    ASSERT_EQ(chdir(startDir_.c_str()), 0) << startDir_;
    std::filesystem::remove_all(dir_);
}
