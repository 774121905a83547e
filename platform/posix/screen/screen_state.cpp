// Where the operator's screen is drawn, and its bell.
#include "platform/posix/screen/screen_state.h"

#include "platform/internal.h"

RenderPhase ScreenPhase = RenderPhase::NotStarted;

bool RenderActive() { return ScreenPhase == RenderPhase::Drawing; }

void (*ScreenBell)() = nullptr;

void PlatformBell() {
    if (ScreenBell != nullptr) ScreenBell();
}
