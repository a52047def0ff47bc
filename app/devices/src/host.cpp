/*
 * Takes any nonzero answer to platform query 40 as hosted.
 */
#include "app/host.h"

#include "basekit/sys.h"

bool isW32Host() { return Sys::info(40) != 0; }
