// Every header of the user interface's foundation compiles on its own.
#include "ui/base/finishpanel.h"
#include "ui/base/format.h"
#include "ui/base/helpviewer.h"
#include "ui/base/imagecheck.h"
#include "ui/base/layoutbar.h"
#include "ui/base/resources.h"
#include "ui/base/texttable.h"
#include "ui/base/widgets.h"
