// A door installation as a BBS node keeps it: the door's configuration file,
// the drop file the BBS writes for the caller, and the two bulletins, all in
// the directory the door is started in.
#pragma once

#include <string>

constexpr size_t kBulletinBytes = 60000;

struct InstallSettings {
    int idleMinutes = 10;   // configuration line 6
    int timeMinutes = 60;   // configuration line 7
    int dropMinutes = 120;  // drop file line 19
};

// Colour-heavy ANSI text of exactly `bytes` bytes, CR LF line ends, the
// last line ended too: SGR colour changes every word or two, cursor-forward
// runs and PC box-drawing bytes, as callers' ANSI art has.
std::string ColourBulletin(size_t bytes);
// Plain text of exactly `bytes` bytes with CR LF line ends.
std::string PlainBulletin(size_t bytes);

// Writes door.cfg, door.sys (52 lines, caller on COM1:, ANSI), bull.ans
// and bull.txt into a new directory under /tmp; returns its path.
std::string MakeInstall(const InstallSettings& settings);
void RemoveInstall(const std::string& dir);
// Bytes of the colour bulletin of an installation.
std::string InstallBulletin(const std::string& dir);
// The records appended to the installation's error.log so far.
std::string InstallErrorLog(const std::string& dir);
