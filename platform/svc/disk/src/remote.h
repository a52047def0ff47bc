// The service protocol between processes: a server thread per published device, and a client
// device that speaks the protocol over a channel.
#pragma once
#include "svc/disk/blockdev.h"

namespace blockdev_remote {
// Opens a device served by another process; null when nobody serves the name.
Ref<BlockDev> open(const Ref<String>& name);
// Starts serving dev under name for other processes; the answer is handed to stop().
Ref<Object> serve(const Ref<String>& name, const Ref<BlockDevice>& dev);
void stop(const Ref<Object>& server);
}  // namespace blockdev_remote
