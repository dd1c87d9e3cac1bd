// Small readers of a site that several annotators share: called and hom-ref
// samples, the texts and numbers of INFO and FORMAT values already in the
// record, the present ALT entries. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/vcf/VCFRecord.h"

struct AnnotationContext;

// Whether output column `c` has a call (a non-empty likelihood vector).
bool isCalled(const AnnotationContext& context, size_t c);
// Whether the called genotype of column `c` holds REF only.
bool isHomRef(const AnnotationContext& context, size_t c);
// Number of ALT entries, dropped ones included.
int altEntries(const AnnotationContext& context);
// Per-ALT key `key` is written from a source of `values` values, which must
// be one per ALT entry (dropped ones included). Another count is the
// caller's fault: throws RuntimeError naming the site and the key, so no
// record gets a short or shifted list.
void checkPerAltValues(const VCFRecord& record, const AnnotationContext& context, const char* key, size_t values);

// INFO `key`'s values, null when the record has no such key.
const VCFRecord::Values* infoValues(const VCFRecord& record, const char* key);
// FORMAT `key`'s values of `sample`, null when absent.
const VCFRecord::Values* formatValues(const VCFRecord& record, const std::string& sample, const char* key);
VCFRecord::Values* formatValues(VCFRecord& record, const std::string& sample, const char* key);
// The values joined by ',' (a raw text the parser cut at its commas).
std::string joinValues(const VCFRecord::Values& values);
// The leading decimal integer of `text`, 0 when there is none.
int64_t leadingInteger(const std::string& text);
