/*
 * Maps each error code to a fixed English phrase through one switch. The results are string
 * literals, so they stay valid for the whole run and the caller must not free them.
 */
#include "archive/format/archive_error.h"

const char* archive_error_text(ArchiveError error)
{
    switch (error) {
    case ArchiveError::NONE: return "no error";
    case ArchiveError::NOT_AN_ARCHIVE: return "not a RAR 2.0 archive";
    case ArchiveError::NOT_FOUND: return "no entry of that name";
    case ArchiveError::DAMAGED: return "damaged block";
    case ArchiveError::NO_MEMORY: return "out of memory";
    case ArchiveError::BAD_VERSION: return "unsupported format version";
    case ArchiveError::ENCRYPTED: return "encrypted";
    case ArchiveError::TOO_LARGE: return "unpacked size too large";
    case ArchiveError::SHORT_DATA: return "data ends early";
    case ArchiveError::BAD_CRC: return "CRC-32 mismatch";
    case ArchiveError::HEADER_DAMAGED: return "header damaged";
    case ArchiveError::OPEN_FAILED: return "cannot open";
    case ArchiveError::READ_FAILED: return "read error";
    case ArchiveError::WRITE_FAILED: return "write error";
    case ArchiveError::VOLUME_MISSING: return "a volume is missing";
    case ArchiveError::VOLUME_DAMAGED: return "a volume is damaged";
    case ArchiveError::BEGINS_EARLIER: return "begins in an earlier volume";
    case ArchiveError::VOLUME_SET_REFUSED: return "volume set refused";
    }
    // Reached only by a value outside the listed enumerators. Keeping this outside the switch,
    // instead of in a default label, lets compilers that check enum switches warn when a new error
    // has no text.
    return "unknown error";
}
