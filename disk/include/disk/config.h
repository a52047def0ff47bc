// The three builds of the disk model, made from one source. Exactly one TARVIK_DISK_BUILD_*
// definition is given by the build target (disk_full, disk_engine, disk_logsave):
//   full:    the interactive program: host information and the sector-0 cache when hosted,
//            language texts, free and whole-disk areas, volume data of every partition.
//   engine:  lib.lumora: lists extended entries, makes no areas, no host parts, English names,
//            CHS beyond cylinder 1023 as 1023/last head/last sector.
//   logsave: the log-saving tool: reading only (no table or boot-sector editing), partitions
//            limited to 32-bit sector numbers.
// Each build's classes live in their own inline namespace, so that the interactive program
// (full build) and lib.lumora (engine build) can be linked together without their Disk and
// Partition colliding. The containers, MbrEntry, CHS helpers and Medium are the same in all.
#pragma once

#if defined(TARVIK_DISK_BUILD_ENGINE)
#define DISK_BUILD_NS disk_engine_build
#define DISK_HOSTED 0
#define DISK_VOLUME_DATA 0
#define DISK_LIST_EXTENDED 1
#define DISK_AREAS 0
#define DISK_TYPE_NAMES 1
#define DISK_LANGUAGE_TEXTS 0
#define DISK_LBA32 0
#define DISK_CHS_CAP_1023 1
#define DISK_RESIZE_EVERY_MBR_EXTENDED 0
#define DISK_EDITING 1
#elif defined(TARVIK_DISK_BUILD_LOGSAVE)
#define DISK_BUILD_NS disk_logsave_build
#define DISK_HOSTED 0
#define DISK_VOLUME_DATA 0
#define DISK_LIST_EXTENDED 0
#define DISK_AREAS 1
#define DISK_TYPE_NAMES 0
#define DISK_LANGUAGE_TEXTS 0
#define DISK_LBA32 1
#define DISK_CHS_CAP_1023 0
#define DISK_RESIZE_EVERY_MBR_EXTENDED 1
#define DISK_EDITING 0
#elif defined(TARVIK_DISK_BUILD_FULL)
#define DISK_BUILD_NS disk_full_build
#define DISK_HOSTED 1
#define DISK_VOLUME_DATA 1
#define DISK_LIST_EXTENDED 0
#define DISK_AREAS 1
#define DISK_TYPE_NAMES 1
#define DISK_LANGUAGE_TEXTS 1
#define DISK_LBA32 0
#define DISK_CHS_CAP_1023 0
#define DISK_RESIZE_EVERY_MBR_EXTENDED 1
#define DISK_EDITING 1
#else
#error "link one of disk_full, disk_engine or disk_logsave"
#endif

#define DISK_NS_BEGIN inline namespace DISK_BUILD_NS {
#define DISK_NS_END }
