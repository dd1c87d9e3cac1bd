// Masks over the read flag word: BAM flag names and values, drop/pass lists
// ("drop=DUP+SECONDARY,pass=all"), the read filter AlgoFlagFilterModifier
// built from such a list, parseReadFlagMask for an algo's read_flag_mask
// option, and the BAM flag table of the help topic "read_flag_bits".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/read/ReadFilter.h"

struct BamFlagName {
    const char* name;
    uint32_t value;
    const char* description;
};
// The twelve BAM flags in bit order.
extern const BamFlagName bamFlagNames[12];

// The value of a number ("0x400", "1024", "02000"; text after the digits is
// ignored) or of a BAM flag name in any letter case; -1 for anything else.
int64_t parseBamFlagValue(const char* piece);
// OR of the pieces of a "+"-joined text (empty text: 0), each read with
// parseBamFlagValue, all 32 bits kept. False when a piece has no value.
[[nodiscard]] bool parseBamFlagSum(const char* text, uint32_t& out);

// One drop or pass item; bits 0xfff stand for "all".
struct ReadFlagItem {
    bool pass;
    uint32_t bits;  // low 12 bits only
};
// Folds the items onto (dropMode, mask): an "all" item switches the mode
// (pass=all to drop, drop=all to pass) and clears the mask; otherwise the
// item of the current mode adds its bits and the other kind removes them.
void foldFlagItems(const std::vector<ReadFlagItem>& items, bool& dropMode, uint32_t& mask);

// Keeps a read by a drop/pass list: in drop mode when its flag word shares
// no bit with the mask, in pass mode when it shares at least one. Defaults
// (and no parameters) keep every read. Never changes a read.
class AlgoFlagFilterModifier : public ReadFilter {
public:
    explicit AlgoFlagFilterModifier(std::string name) : ReadFilter(std::move(name)) {}

    Read* apply(Read* read) override;
    // "drop=...,pass=..." in order; reports every fault before returning false.
    bool setParams(const char* text) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
    bool independentReads() const override { return true; }
    static void printHelp(const char* name);

    const std::vector<ReadFlagItem>& items() const { return items_; }
    bool dropMode() const { return dropMode_; }
    uint32_t mask() const { return mask_; }

private:
    std::vector<ReadFlagItem> items_;
    bool dropMode_ = true;
    uint32_t mask_ = 0;
};

// The algo's new drop mask from its `current` mask and a read_flag_mask
// text; bits in `fixed` keep their value from `current`. Throws
// InvalidArgument "Error: read_flag_mask: Invalid value \"%s\"\n" after the
// list's own messages. Prints "read_flag_mask: <letters>" to standard error
// when PRINT_READ_FLAG_MASK is set. Main thread (reads the environment).
uint32_t parseReadFlagMask(uint32_t current, const char* text, uint32_t fixed);

// Help text of a drop/pass option called `name`, followed by the flag table.
void printFlagComboHelp(const char* name);
// The help topic "read_flag_bits" (arguments ignored): the BAM flag table
// on standard error.
void printBamFlagTable(int argc = 0, char** argv = nullptr);
