// The shared file-system interface this volume implements.
#pragma once
#include "fs/core/blockrange.h"
#include "fs/core/filesystem.h"
