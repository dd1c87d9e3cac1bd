// Annotator: one annotation plug-in object, computing every enabled INFO and
// FORMAT key of its class for each site a caller emits. Each class has a
// static table of header rows (AnnotationDef, ended by a row whose id is
// null). The caller creates one annotator per chosen builder during init
// (AnnotatorRegistry.h); all its engines then call annotate at once on many
// threads, so annotate reads the annotator and writes only the record.
#pragma once

#include <cstdint>
#include <set>
#include <string>

struct AnnotationContext;
class VCFHeader;
class VCFRecord;

constexpr int32_t ANNOTATION_INFO = 1;
constexpr int32_t ANNOTATION_FORMAT = 2;

// One header definition row.
struct AnnotationDef {
    int32_t kind;             // ANNOTATION_INFO; any other value is a FORMAT row
    const char* id;           // the VCF key; null ends a table
    const char* number;       // VCF Number: "1", "A", "R", "G", ...
    const char* type;         // VCF Type: Integer, Float, String, Flag
    const char* description;  // exactly as written, surrounding double quotes included
};

class Annotator {
public:
    class RawData;  // RawData.h

    // `defs` is the class's static table (not owned); the key sets start empty.
    Annotator(const AnnotationDef* defs, bool gvcf) : defs(defs), gvcf(gvcf) {}
    virtual ~Annotator();
    Annotator(const Annotator&) = delete;
    Annotator& operator=(const Annotator&) = delete;

    // Writes the enabled keys of one site into the record. Worker threads,
    // concurrently on one annotator.
    virtual void annotate(VCFRecord& record, const AnnotationContext& context) const = 0;
    // For each row of `defs` in table order: removes the header's definition
    // of that id at the row's level, then adds the row when its key is
    // enabled. An inherited definition is so replaced, or removed when the
    // key is off. Main thread.
    virtual void addHeaders(VCFHeader& header);

    bool infoEnabled(const std::string& key) const { return infoKeys.count(key) != 0; }
    bool formatEnabled(const std::string& key) const { return formatKeys.count(key) != 0; }

    // Each appends one value to an INFO key when the key is enabled and does
    // nothing otherwise.
    void setInfo(VCFRecord& record, const char* key, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));
    void setInfoInt(VCFRecord& record, const char* key, int32_t value) const;    // "%d"
    void setInfoFixed2(VCFRecord& record, const char* key, double value) const;  // "%.2f"
    // on: the key becomes a bare flag; off: removed.
    void setInfoFlag(VCFRecord& record, const char* key, bool on) const;
    // Appends one integer ("%d") to FORMAT `key` of `sample` when the key is
    // enabled.
    void setFormat(VCFRecord& record, const char* sample, const char* key, int32_t value) const;

    const AnnotationDef* const defs;
    const bool gvcf;  // the caller writes gvcf: raw forms of the mergeable keys
    std::set<std::string> infoKeys;
    std::set<std::string> formatKeys;
};
