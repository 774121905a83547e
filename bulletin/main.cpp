#include "platform/platform.h"

int main(int argc, char** argv) {
    PlatformStart(argc, argv);
    ExitProgram(0);
}
