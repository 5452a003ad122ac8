#include "archive/lookup/image.h"

#include <cstdlib>

#include "archive/lookup/extract.h"

MemArchive* archive_source = nullptr;

SDL_Surface* load_image(const char* name)
{
    if (!archive_source)
        return nullptr;
    uint8_t* block = nullptr;
    int size = 0;
    if (!extract_entry(&block, &size, name, archive_source))
        return nullptr;
    SDL_Surface* surface = SDL_LoadBMP_RW(SDL_RWFromMem(block, size), 1);
    // SDL has copied the pixels into the surface's own memory.
    std::free(block);
    return surface;
}
