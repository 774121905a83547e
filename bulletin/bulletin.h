// The bulletin door: shows the board's bulletin to the caller, in colour or
// plain, then waits a set time or for a key, and hands the caller back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Longest wait after the bulletin, in seconds.
constexpr int32_t kMaxBulletinDelay = 10000;
// The door's own version, which --version shows beside the library's.
constexpr std::string_view kBulletinVersion = "3.00";
constexpr int kBulletinBannerWidth = 78;
constexpr std::string_view kBulletinBanner =
    "-=[ Bulletin Door v3.00 ]=-  Today's news from the board, then back to the BBS";
static_assert(kBulletinBanner.size() == kBulletinBannerWidth, "the banner is one 78-column line");

// The door's own settings, lines 8 to 11 of its configuration file.
struct BulletinSettings {
    std::string ansiBulletinPath;
    std::string plainBulletinPath;
    std::string pagingText;
    std::string delayText;
};

// -1 when the paging setting is exactly "Y" in either case, else 0.
int16_t BulletinPaging(const std::string& pagingText);
// The seconds to wait after the bulletin, 0 to 10000; 0 means "ask for a key".
int32_t BulletinDelay(const std::string& delayText);
// The prompts, built after start-up has decided whether the caller takes ANSI.
std::string BulletinMorePrompt();
std::string BulletinPressKeyPrompt();
// The colour bulletin for an ANSI caller when it is usable, else the plain one.
std::string BulletinChoosePath(const BulletinSettings& settings);
// The whole run, after PlatformStart: start-up, banner, bulletin, the wait or
// the prompt, and the normal end with exit code 0.
[[noreturn]] void BulletinRun();
