// Every header of the wizard compiles on its own.
#include "ui/wizard/copywizard.h"
#include "ui/wizard/listeners.h"
#include "ui/wizard/progresspanel.h"
#include "ui/wizard/sidepanel.h"
