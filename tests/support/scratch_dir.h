// Tests that work on real files, each in an empty directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

// Each test, and each case that starts over, works in an empty directory of
// its own, removed at the end. Fixtures that set up more call EnterEmptyDir
// and LeaveDir from their own SetUp and TearDown.
class ScratchDirTest : public ::testing::Test {
   protected:
    void SetUp() override { EnterEmptyDir(); }
    void TearDown() override { LeaveDir(); }

    // Makes dir_ (the same directory on every call of one test) empty and
    // the current directory.
    void EnterEmptyDir();
    // Goes back to the directory the test started in and removes dir_.
    void LeaveDir();

    std::string dir_;

   private:
    std::string startDir_;
};
