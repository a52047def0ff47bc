// The format progress dialog: a wait text while the format worker runs, polled once a second;
// then the result per target, the formatted devices read again (DeviceManager::reopenDevice) and
// the close button enabled.
//
// Threads: the event thread.
#pragma once
#include "app/core/workers.h"

void openFormatProgressDialog(const Ref<FormatWorker>& worker);
