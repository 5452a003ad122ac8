// rar20 t with -mtN: the entries of a non-solid archive are unpacked on N
// threads (unpack_pool.h) while the walk goes on, and reported in order:
// the same lines, messages and exit status as on one thread.
#pragma once
#include "tools/rar20/common.h"

// `all_ok`: whether everything before the entries was good.
int test_on_threads(const char* path, ArchiveReader& r, EntryChoice& choice, int threads, bool all_ok);
