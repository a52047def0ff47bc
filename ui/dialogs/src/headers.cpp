// Every header of the dialogs compiles on its own.
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/formatprogress.h"
#include "ui/dialogs/mbroptions.h"
#include "ui/dialogs/partitionchoice.h"
#include "ui/dialogs/report.h"
#include "ui/dialogs/speedtest.h"
