// The game's lookup: an entry found by name in an archive in memory, with
// the lookup's own walk (layout.h: lookup_extent), unpacked and checked.
#pragma once
#include <cstdint>

#include "archive/format/archive_error.h"
#include "archive/format/layout.h"
#include "archive/lookup/mem_archive.h"

// Finds the first entry whose name matches (case, '\\', '/' and '_' folded),
// unpacks it and checks its CRC-32. On success *data_out is a new block from
// malloc (free it with free()) and *size_out its size; result 1. On failure
// both are cleared; result 0, and last_extract_error() says why.
int extract_entry(uint8_t** data_out, int* size_out, const char* name, MemArchive* archive);
ArchiveError last_extract_error();

// Compares two names after folding; 0 when they are equal.
int compare_names(const char* a, const char* b);

// Packed bytes of the current entry, for the game's decoder: copies up to n bytes,
// never more than the entry has left; 0 at its end.
uint32_t read_packed(uint8_t* dst, uint32_t n);

// Makes `archive`, from its current position, the source of read_packed,
// bounded to pack_size bytes, and read_packed the game decoder's source.
// For callers that drive unpack20 directly.
void begin_packed_input(MemArchive* archive, uint32_t pack_size);
