// Where the operator's screen is drawn.
#include "platform/posix/screen/screen_state.h"

RenderPhase ScreenPhase = RenderPhase::NotStarted;

bool RenderActive() { return ScreenPhase == RenderPhase::Drawing; }
