// A util header that includes only its own layer: nothing to report.
#pragma once

#include "util/qvPath.h"
