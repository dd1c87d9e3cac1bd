// Builders of annotators: one static builder per annotator class, registered
// under every key the class writes (AnnotatorRegistry.h). A caller asks each
// builder of a key for its score and uses the best one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "algo/vcall/annotator/Annotator.h"
#include "algo/vcall/annotator/RawData.h"

class Algo;

class AnnotatorBuilder {
public:
    AnnotatorBuilder() = default;
    virtual ~AnnotatorBuilder() = default;
    AnnotatorBuilder(const AnnotatorBuilder&) = delete;
    AnnotatorBuilder& operator=(const AnnotatorBuilder&) = delete;

    // A new annotator with empty key sets; `gvcf`: the caller writes gvcf.
    virtual std::unique_ptr<Annotator> create(bool gvcf) const = 0;
    // The object that merges raw texts of `key`, or null when the key has none.
    virtual std::unique_ptr<Annotator::RawData> createRawData(const std::string& key) const = 0;
    // How well the builder fits `algo` (may be null): above 0 to be usable,
    // the highest wins.
    virtual int32_t score(const Algo* algo) const = 0;
};

// Builds annotator class T through T(defs, gvcf). T provides its header rows
// as `static const AnnotationDef DEFS[]`, and its raw-data objects through a
// static `createRawData(key)` when it has any. Fits every algo (score 1).
template <class T>
class TemplateAnnotatorBuilder : public AnnotatorBuilder {
public:
    explicit TemplateAnnotatorBuilder(const AnnotationDef* defs = T::DEFS) : defs(defs) {}

    std::unique_ptr<Annotator> create(bool gvcf) const override { return std::make_unique<T>(defs, gvcf); }
    std::unique_ptr<Annotator::RawData> createRawData(const std::string& key) const override {
        if constexpr (requires { T::createRawData(key); })
            return T::createRawData(key);
        else
            return nullptr;
    }
    int32_t score(const Algo*) const override { return 1; }

    const AnnotationDef* const defs;
};

// The same for callers of algo class A only: score 10 for an A (a run-time
// type test), 0 for any other algo and for none. Gives one caller family its
// own variant of an annotator under an existing key.
template <class T, class A>
class AlgoSpecificAnnotatorBuilder : public TemplateAnnotatorBuilder<T> {
public:
    using TemplateAnnotatorBuilder<T>::TemplateAnnotatorBuilder;
    int32_t score(const Algo* algo) const override { return dynamic_cast<const A*>(algo) ? 10 : 0; }
};
