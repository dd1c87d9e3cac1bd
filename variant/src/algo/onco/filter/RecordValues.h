// The somatic filters' readers of a record's INFO values, or of one
// sample's FORMAT values, as numbers. A key that is missing, has no values
// or holds the lone value "." gives the caller's `missing` list (FORMAT
// values also when the sample is missing). A value that is not a number of
// the type throws RuntimeError "TNfilter: invalid <KEY> value <text> at
// <contig>:<pos>" (0-based POS). Integers are read with the base the text
// names ("0x" hexadecimal, a leading 0 octal). Thread-safe.
//
// The filters that judge one record read many of the same values: while a
// RecordValueMemo of the record lives on the calling thread, each key is
// looked up and parsed once and later reads copy the first read's numbers.
// The memo keeps each key by its pointer: keys are literals, or texts that
// outlive the memo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VCFRecord;

// Keeps, on the thread that made it, the numbers the readers below read
// from `record` and the values handed to `memoised`, until it is destroyed.
// The record must not change while the memo lives. Memos nest: the newest
// of the thread is the one in use, and it serves its own record only.
class RecordValueMemo {
public:
    explicit RecordValueMemo(const VCFRecord& record);
    ~RecordValueMemo();
    RecordValueMemo(const RecordValueMemo&) = delete;
    RecordValueMemo& operator=(const RecordValueMemo&) = delete;

    // The thread's memo in use for `record`, or null.
    static RecordValueMemo* of(const VCFRecord& record);
    // The thread's memo in use, whatever its record, or null.
    static RecordValueMemo* current();
    // A source id no other source has had in this process (thread-safe).
    static uint64_t newSource();
    // The number stored under (source, a, b, c) with this memo, else
    // compute()'s, stored. `source` names the function and its state
    // (newSource): what computed a number must not change while the memo
    // lives.
    template <class Compute>
    double memoised(uint64_t source, int a, int b, int c, Compute compute) {
        const double* found = findNumber(source, a, b, c);
        if (found) return *found;
        const double value = compute();
        storeNumber(source, a, b, c, value);
        return value;
    }

private:
    friend struct RecordValueMemoAccess;
    const double* findNumber(uint64_t source, int a, int b, int c) const;
    void storeNumber(uint64_t source, int a, int b, int c, double value);

    const VCFRecord* record_;
    RecordValueMemo* previous_;
    size_t firstValue_;  // this memo's entries in the thread's store
    size_t firstNumber_;
};

// The texts of INFO `key`, or of FORMAT `key` of `sample`; null when the
// key (or sample) is missing, has no values or holds the lone ".". Valid
// while the record is unchanged.
const std::vector<std::string>* infoTexts(const VCFRecord& record, const char* key);
const std::vector<std::string>* formatTexts(const VCFRecord& record, const std::string& sample, const char* key);

// One list of a record's numbers as the readers below read it, empty when
// the key (or sample) is missing: the list of the thread's RecordValueMemo
// of the record while one lives (no copy), else the holder's own. Valid
// while the holder, the memo and the record are.
template <class Number>
class RecordNumbers {
public:
    // INFO `key`.
    RecordNumbers(const VCFRecord& record, const char* key);
    // FORMAT `key` of `sample`.
    RecordNumbers(const VCFRecord& record, const std::string& sample, const char* key);
    RecordNumbers(const RecordNumbers&) = delete;
    RecordNumbers& operator=(const RecordNumbers&) = delete;

    const std::vector<Number>& list() const { return *list_; }

private:
    std::vector<Number> own_;
    const std::vector<Number>* list_;
};

std::vector<double> infoDoubles(const VCFRecord& record, const char* key, const std::vector<double>& missing);
std::vector<int> infoInts(const VCFRecord& record, const char* key, const std::vector<int>& missing);
std::vector<double> formatDoubles(const VCFRecord& record, const std::string& sample, const char* key,
                                  const std::vector<double>& missing);
std::vector<int> formatInts(const VCFRecord& record, const std::string& sample, const char* key,
                            const std::vector<int>& missing);

// "Invalid VCF format with inconsistent number of fields at <contig>:<pos>"
// (0-based POS), for a value list that does not fit the record.
std::string inconsistentFieldsText(const VCFRecord& record);
