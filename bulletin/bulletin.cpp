#include "bulletin/bulletin.h"
