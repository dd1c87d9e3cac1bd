// The JSON document of a variant model file: the model's identity for the
// caller (model_ID, algo_name, algo_param), the two feature lists and the
// two tree-model texts. Written compact with its keys in byte order, under
// the header line "##Created on <local date> by Brevanto Inc". Every fault
// throws RuntimeError whose text starts with the calling algo's name.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ModelBundle {
    std::string modelId;
    std::string algoName;
    std::string algoParam;
    std::optional<std::vector<std::string>> snpFeatures;
    std::optional<std::vector<std::string>> indelFeatures;
    std::optional<std::string> snpModel;
    std::optional<std::string> indelModel;

    // Compact JSON text with the keys in ascending byte order; absent keys
    // are left out.
    std::string dump() const;
};

// The bundle of a model file's JSON text. `requireModels` adds SNP_model
// and INDEL_model to the keys that must be present (model_ID, algo_name,
// algo_param). Throws RuntimeError "<algo>: The model file <path> is
// corrupted<separator><parser message>" for text that does not parse,
// "... is invalid, some required parameters are missing" for a document
// that is no object or lacks a key, and "... is invalid, <key> has the
// wrong type" for a value that is not a string (a feature list: not an
// array of strings).
ModelBundle parseModelBundle(const std::string& algo, const std::string& path, const std::string& jsonText,
                             bool requireModels, const char* separator);

// The model file at `path`: readModelEnvelope, then parseModelBundle.
// Throws RuntimeError "<algo>: Failed to load model file <path>" when the
// envelope cannot be read (its reason is on standard error).
ModelBundle readModelBundle(const std::string& algo, const std::string& path, bool requireModels,
                            const char* separator);

// The header line of a model file written now: "##Created on %F by Brevanto
// Inc\n" with the local date.
std::string modelHeaderText();

// Writes `bundle` to the model file `outputPath` under a header line of the
// current date. Throws RuntimeError "<algo>: Failed to save the model to
// file." when writeModelEnvelope fails (its reason is on standard error).
void saveModel(const ModelBundle& bundle, const std::string& outputPath, const std::string& algo);

// Packaging: reads the parameter file (JSON with model_ID, algo_name,
// algo_param, optionally SNP_features and INDEL_features, and SNP_model and
// INDEL_model naming model text files, copied only when both are given)
// and saves its bundle to `outputPath`. Throws RuntimeError "<algo>:
// Missing parameter file <path>", "<algo>: The parameter file <path> is
// corrupted: <message>", "<algo>: The parameter file <path> is invalid,
// some required parameters are missing", "... is invalid, <key> has the
// wrong type", "<algo>: Cannot read model text file <path>" and saveModel's
// fault.
void packageModel(const std::string& algo, const std::string& paramPath, const std::string& outputPath);

// The model stencil of training: the bundle of the model file at `path`
// (readModelBundle's faults, with the separator ": " after "corrupted").
// A stencil feature list replaces the matching list of `snpFeatures` or
// `indelFeatures`; the returned bundle carries the stencil's identity and
// both lists as they then are.
ModelBundle loadModelStencil(const std::string& algo, const std::string& path, std::vector<std::string>& snpFeatures,
                             std::vector<std::string>& indelFeatures);
