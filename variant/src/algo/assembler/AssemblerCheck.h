#pragma once
// Contract checks of the assembly code: a broken caller contract is a
// programming error, reported on standard error before the program stops.

namespace assembler {

// Writes "internal error: <what>" to standard error and aborts when `ok` is false.
void checkContract(bool ok, const char* what);

}  // namespace assembler
