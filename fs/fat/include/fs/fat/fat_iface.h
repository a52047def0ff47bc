// The shared file-system interface this volume implements.
#pragma once
#include "../../../src/fat_standin.h"
