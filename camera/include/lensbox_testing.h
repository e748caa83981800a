// Hooks for the library's own tests; not part of the client interface.
#pragma once
#include "zelExport.h"

// Deletes the bus (and every camera object it made) so that the next
// dSysInit opens it again.
ZEL_API void dcamShutdownForTests();
