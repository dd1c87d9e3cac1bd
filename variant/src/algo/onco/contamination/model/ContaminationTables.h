// The two tables that the contamination model hands to TNfilter: the
// contamination table (one line per sample: fraction and its standard
// error) and the tumor's segmentation table (segments of constant minor
// allele fraction). The writers write to a stream the caller opened (a
// TextOutputFile, which checks the close); the readers read a plain local
// file whole lines at a time. Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// One data line of a segmentation table, as read: 0-based start, exclusive
// end (the file holds the 1-based positions of the first and last site).
struct SegmentationTableEntry {
    std::string contig;
    uint32_t start = 0;
    uint32_t end = 0;
    double minorAlleleFraction = 0;
};

// One segment as the model found it: the contig and the 0-based positions
// of its first and last population site.
struct SegmentSites {
    std::string contig;
    uint32_t firstSite = 0;
    uint32_t lastSite = 0;
};

// Writes "sample\tcontamination\terror\n" and "<sample>\t%.10g\t%.10g\n".
// False, with errno set, when a write fails; the caller closes `out`.
[[nodiscard]] bool writeContaminationTable(FILE* out, const std::string& sample, double contamination, double error);
// Writes "#<METADATA>SAMPLE=<sample>", the column line and one line per
// segment: contig, first site + 1, last site + 1, "%.10g" of its fraction
// (`fractions` runs parallel to `segments`: unequal sizes are a broken
// contract). False, with errno set, when a write fails; the caller closes
// `out`.
[[nodiscard]] bool writeSegmentationTable(FILE* out, const std::string& sample,
                                          const std::vector<SegmentSites>& segments,
                                          const std::vector<double>& fractions);

// Sample -> contamination fraction of the table at `path`: the first line
// is the header; every other line gives a sample (before the first tab)
// and its fraction in [0, 1] (the text up to the second tab); the first
// line of a sample wins. Throws InvalidArgument "ContaminationTNFilter:
// cannot open contamination file <path>, <error>", "ContaminationTNFilter:
// Incomplete line <n> in contamination file <path>: 3 fields expected",
// "ContaminationTNFilter: bad contamination '<text>' at line <n> of <path>",
// RuntimeError "ContaminationTNFilter: Empty input contamination file
// <path>" for a file without a line, and RuntimeError "Failed to close file
// ..." (errorMessage) for a read or close fault.
std::map<std::string, double> readContaminationTable(const std::string& path);

// The segments of the table at `path`, in file order, which must belong to
// `tumorSample`. Lines starting with "#" are metadata (a "SAMPLE=" value
// must equal the sample); a line starting with "contig\t" is the column
// line; the rest are data lines of at least 4 tab-separated fields: 1-based
// first and last positions (first <= last) and a fraction in [0, 1]. Throws
// InvalidArgument "GermlineTNFilter: cannot open segmentation table file
// <path>, <error>", "GermlineTNFilter: sample name in segmentation table
// file <path> does not match tumor sample name. ", "GermlineTNFilter:
// Incomplete line in segmentation table file <path>: <n> fields, 4
// expected"; RuntimeError "GermlineTNFilter: Empty segmentation table file
// <path>" without a line or without a metadata line, and "Failed to close
// file ..." for a read or close fault. A bad number throws InvalidArgument
// "GermlineTNFilter: bad <start|end|minor allele fraction> '<text>' at line
// <n> of <path>"; a first position after the last "GermlineTNFilter: start
// <a> after end <b> at line <n> of <path>".
std::vector<SegmentationTableEntry> readSegmentationTable(const std::string& path, const std::string& tumorSample);
