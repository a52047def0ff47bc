// Every header of the controller compiles on its own.
#include "app/core/copyreport.h"
#include "app/core/digitfilter.h"
#include "app/core/listeners.h"
#include "app/core/options.h"
#include "app/core/tarvikapp.h"
#include "app/core/workers.h"
#include "app/core/ports.h"
#include "app/core/startup.h"
