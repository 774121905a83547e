// The bulletin door, as a BBS starts it: `bulletin door.cfg`.
#include "bulletin/bulletin.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    PlatformStart(argc, argv);
    BulletinRun();
}
