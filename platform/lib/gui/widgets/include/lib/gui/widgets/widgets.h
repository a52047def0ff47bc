// lib.gui.widgets: all its widgets.
#pragma once
#include "lib/gui/widgets/basic.h"
#include "lib/gui/widgets/buttons.h"
#include "lib/gui/widgets/dialog.h"
#include "lib/gui/widgets/events.h"
#include "lib/gui/widgets/panels.h"
