// For the tests: the content of the format progress dialog's last opening.
#pragma once
#include "ui/dialogs/formatprogress.h"

Ref<FormatProgressPanel> formatProgressPanel();
