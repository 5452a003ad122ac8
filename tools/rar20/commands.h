// The rar20 command line: one function per command, each given the
// arguments that follow the command's letter. Each returns the exit status.
#pragma once

enum { EXIT_ALL_OK = 0, EXIT_ENTRY_FAILED = 1, EXIT_USAGE = 2 };

int cmd_list(int argc, char** argv);     // l ARCHIVE
int cmd_test(int argc, char** argv);     // t ARCHIVE [NAME...]
int cmd_extract(int argc, char** argv);  // x [-o] ARCHIVE [DIR [NAME...]]
int cmd_print(int argc, char** argv);    // p ARCHIVE [NAME...]
int cmd_comment(int argc, char** argv);  // c ARCHIVE
int cmd_add(int argc, char** argv);      // a [options] ARCHIVE FILE|FOLDER...
int cmd_extract_flat(int argc, char** argv);  // e [-o] ARCHIVE [DIR [NAME...]]
int cmd_delete(int argc, char** argv);   // d ARCHIVE NAME...
int cmd_update(int argc, char** argv);   // u [options] ARCHIVE FILE|FOLDER...
