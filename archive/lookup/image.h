// Pictures from the program's archive, as SDL surfaces.
#pragma once
#include <SDL.h>

#include "archive/lookup/mem_archive.h"

// The archive that load_image reads; set once at start-up.
extern MemArchive* archive_source;

// Extracts a BMP entry by name and decodes it into a new surface in the
// picture's own format, owned by the caller; null when the entry can't be
// extracted or isn't a BMP that SDL can read.
SDL_Surface* load_image(const char* name);
