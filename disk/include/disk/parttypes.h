// The partition-type table: display names of MBR partition types, and of the pseudo types of
// areas. The same in every build.
#pragma once
#include "basekit/types.h"

struct PartitionTypeRow {
  u8 type;
  const char* name;  // Latin-1
};

// The rows in ascending order of type, ended by a row of type 0xFF that is never a match.
extern const PartitionTypeRow PartitionTypeTable[];

// The row's name of that type, null when the table has none.
const char* findPartitionTypeName(u8 type);
