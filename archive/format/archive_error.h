// Why an entry, or a whole archive, could not be read: the one error type
// of the archive code, the game's lookup, the tool's reader and the packer's
// checks alike.
#pragma once

enum class ArchiveError {
    NONE,
    NOT_AN_ARCHIVE,    // no marker, or no main header behind it
    NOT_FOUND,         // no file header of that name
    DAMAGED,           // a block that can't be stepped over
    NO_MEMORY,
    BAD_VERSION,       // UNP_VER outside 13..20
    ENCRYPTED,
    TOO_LARGE,         // UNP_SIZE of 2^31 or more, or more than the packed bytes can yield
    SHORT_DATA,        // fewer bytes came out than UNP_SIZE
    BAD_CRC,
    HEADER_DAMAGED,    // HEAD_CRC does not match the header
    // Reading an archive file (the archive tool's reader):
    OPEN_FAILED,       // the file can't be opened
    READ_FAILED,       // reading it failed
    WRITE_FAILED,      // the sink refused the bytes
    VOLUME_MISSING,    // a volume the entry needs is not there
    VOLUME_DAMAGED,    // ... or can't be read as the next volume
    BEGINS_EARLIER,    // the entry's first parts are in an earlier volume
    VOLUME_SET_REFUSED,  // the set loops, or a part continues another name
};

// The error's text, as the tool prints it where there is nothing more to say.
const char* archive_error_text(ArchiveError error);
