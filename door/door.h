// Everything a door program needs from the door library.
#pragma once

#include "door/end/end.h"
#include "door/end/errorlog.h"
#include "door/input/keys.h"
#include "door/input/line_input.h"
#include "door/input/prompts.h"
#include "door/input/textfile.h"
#include "door/output/ansi_build.h"
#include "door/output/ansi_local.h"
#include "door/output/forced_end.h"
#include "door/output/output.h"
#include "door/output/status.h"
#include "door/session/config.h"
#include "door/session/dropfile.h"
#include "door/session/session.h"
#include "door/start/start.h"
#include "platform/platform.h"
