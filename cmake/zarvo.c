/* The one source of the libzarvo target itself: the library is made of the
   engine's layers, linked whole (see the top-level CMakeLists.txt). */
#include "zarvo/zarvo.h"
