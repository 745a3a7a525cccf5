// A storage file that reaches up into the engine: the layer check must
// refuse it (test layer_includes_finds_an_upward_include).
#include "engine/ZrvTable.h"
#include "storage/ZrvPageManager.h"
#include "util/qvPath.h"
