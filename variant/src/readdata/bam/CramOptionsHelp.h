// The help texts of the CRAM read and write options: the help topics
// "cram_read_options" and "cram_write_options", also printed before a CRAM
// handle refuses unknown option keys.
#pragma once

// Writes the supported CRAM options of reading (`write` false) or writing to
// standard error. Any thread.
void printCramOptionsHelp(bool write);
// The help topic handlers; the arguments are ignored.
void printCramReadOptionsHelp(int argc, char** argv);
void printCramWriteOptionsHelp(int argc, char** argv);
