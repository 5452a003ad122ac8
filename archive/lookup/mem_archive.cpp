/*
 * Reads an in-memory archive through a cursor that callers may reposition.
 */
#include "archive/lookup/mem_archive.h"

#include <cstring>

MemArchive open_archive(const uint8_t* data, uint32_t size)
{
    return MemArchive{data, size, 0};
}

uint32_t read_bytes(MemArchive* archive, uint8_t* dst, uint32_t n)
{
    // Testing pos against size first keeps the unsigned subtraction from wrapping.
    if (n == 0 || archive->pos > archive->size || n > archive->size - archive->pos)
        return 0;
    std::memcpy(dst, archive->data + archive->pos, n);
    archive->pos += n;
    return n;
}
