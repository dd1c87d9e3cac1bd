// What the merged header needs of one opened alignment input: its path, its
// binary header and a way to read it. The alignment file handle implements
// this; tests use doubles.
#pragma once

#include <string>

struct BamRawHeader;

class BamHeaderSource {
public:
    virtual ~BamHeaderSource() = default;
    // The path every message names the input by.
    virtual const std::string& inputPath() const = 0;
    // The binary header (owned by the source), null until read.
    virtual BamRawHeader* inputHeader() const = 0;
    // Reads the header: 0, or -1 with the error text kept for getError.
    [[nodiscard]] virtual int readHeader() = 0;
    virtual const char* getError() const = 0;
};
