// The former name of engine/ZrvCollation.h, still included by the session
// layer until it moves.
#pragma once

#include "engine/ZrvCollation.h"
