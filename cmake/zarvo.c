/* The one source of the libzarvo target itself: the library is made of the
   C interface's layer zrv_api, linked whole, and the engine layers below it
   (see the top-level CMakeLists.txt). */
#include "zarvo/zarvo.h"
