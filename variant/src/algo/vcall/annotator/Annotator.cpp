/*
 * Keeps header and records in step: addHeaders and the value setters ask the same enabled-key
 * sets, so a key that is off is neither declared nor written through them. The sets must be filled
 * before addHeaders runs and stay unchanged while worker threads annotate, since the setters read
 * them without a lock.
 */
#include "algo/vcall/annotator/Annotator.h"

#include <cstdarg>

#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

Annotator::~Annotator() = default;

void Annotator::addHeaders(VCFHeader& header) {
    for (const AnnotationDef* row = defs; row && row->id; ++row) {
        if (row->kind == ANNOTATION_INFO) {
            header.removeInfo(row->id);
            if (infoEnabled(row->id)) header.addInfo(row->id, row->number, row->type, row->description);
        } else {
            header.removeFormat(row->id);
            if (formatEnabled(row->id)) header.addFormat(row->id, row->number, row->type, row->description);
        }
    }
}

void Annotator::setInfo(VCFRecord& record, const char* key, const char* format, ...) const {
    // Checked before the variable arguments are touched, so a disabled key costs no formatting.
    if (!infoEnabled(key)) return;
    va_list args;
    va_start(args, format);
    record.setInfoV(key, format, args);
    va_end(args);
}

void Annotator::setInfoInt(VCFRecord& record, const char* key, int32_t value) const {
    if (infoEnabled(key)) record.setInfoInt(key, value);
}

void Annotator::setInfoFixed2(VCFRecord& record, const char* key, double value) const {
    if (infoEnabled(key)) record.setInfoFixed2(key, value);
}

void Annotator::setInfoFlag(VCFRecord& record, const char* key, bool on) const {
    if (infoEnabled(key)) record.setInfoFlag(key, on);
}

void Annotator::setFormat(VCFRecord& record, const char* sample, const char* key, int32_t value) const {
    if (formatEnabled(key)) record.setFormatInt(sample, key, value);
}
