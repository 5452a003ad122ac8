// How far a, u, x, e and t are, on standard error when it is a terminal:
// percent of the input, the current name and a rate, on one line redrawn in
// place at most ten times a second and cleared at the end. Off a terminal,
// or with -q, nothing at all.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "archive/pack/pack_archive.h"
#include "archive/read/reader.h"

// -q: no progress whatever standard error is.
void progress_quiet();

// a and u: the inputs' bytes as the packer reads them (for a copied entry its
// packed bytes), of all the inputs' bytes. Wraps each input's reader.
void progress_watch_inputs(std::vector<PackInput>& inputs);

// x, e and t: the reader's place in the archive (its volumes added up), of
// the archive's size. `r` must stay open while it is watched.
void progress_watch_reader(const ArchiveReader& r);
// The entry now being read, and a sink that counts for t, which writes nothing.
void progress_entry(const std::string& name);
const UnpackSink* progress_sink();
// The reader has moved on: redraws when a tenth of a second has passed.
void progress_tick();

// Clears the line, so that a message can be written; the next tick draws it again.
void progress_clear();
// The same before a line on standard output, when that is a terminal too.
void progress_clear_for_stdout();
// Clears the line for good.
void progress_end();
