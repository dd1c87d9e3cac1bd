/*
 * Converts model bundles between their JSON text and the ModelBundle struct, and moves them to and
 * from model files. Reading unwraps the envelope, parses the text, checks identity and feature
 * lists in identity(), then picks up the model texts. Packaging takes the same route for a
 * parameter file, except that its model values are paths whose file contents are embedded. A
 * Source travels along so that each complaint about a document names the algo, the kind of file
 * and its path.
 */
#include "algo/vmodel/apply/ModelBundle.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "algo/model/ModelBundleKeys.h"
#include "algo/model/ModelEnvelope.h"
#include "base/Exception.h"

using nlohmann::json;
namespace Key = ModelBundleKey;

namespace {

// Where a document came from, for its messages: "<algo>: The model file
// <path>" or "<algo>: The parameter file <path>".
struct Source {
    // References, not copies: a Source is meant for the call that builds it and must not outlive
    // the strings passed in.
    const std::string& algo;
    const char* what;
    const std::string& path;

    std::string prefix() const { return algo + ": The " + what + " " + path; }
    [[noreturn]] void missingKeys() const {
        throw RuntimeError(prefix() + " is invalid, some required parameters are missing");
    }
    [[noreturn]] void wrongType(const char* key) const {
        throw RuntimeError(prefix() + " is invalid, " + key + " has the wrong type");
    }
};

// The JSON library reports bad syntax by throwing its own exception type; it is turned into
// RuntimeError here so that callers meet one type.
json parseDocument(const Source& source, const std::string& text, const char* separator) {
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        throw RuntimeError(source.prefix() + " is corrupted" + separator + e.what());
    }
}

std::string stringValue(const Source& source, const json& doc, const char* key) {
    // at() throws the library's own exception for an absent key, so callers test contains() first.
    // The type is tested before get() for the same reason.
    const json& value = doc.at(key);
    if (!value.is_string()) source.wrongType(key);
    return value.get<std::string>();
}

std::optional<std::vector<std::string>> namesValue(const Source& source, const json& doc, const char* key) {
    // An absent list and an empty one differ: absent gives nullopt, while [] gives an empty
    // vector, which loadModelStencil takes as a replacement.
    if (!doc.contains(key)) return std::nullopt;
    const json& value = doc.at(key);
    if (!value.is_array()) source.wrongType(key);
    std::vector<std::string> names;
    names.reserve(value.size());
    for (const json& name : value) {
        if (!name.is_string()) source.wrongType(key);
        names.push_back(name.get<std::string>());
    }
    return names;
}

// The identity and feature lists of `doc`, which must be an object holding
// model_ID, algo_name and algo_param.
ModelBundle identity(const Source& source, const json& doc) {
    // A document such as [] or 5 has no keys at all, so it is reported as lacking them before any
    // lookup is tried.
    if (!doc.is_object()) source.missingKeys();
    for (const char* key : {Key::MODEL_ID, Key::ALGO_NAME, Key::ALGO_PARAM})
        if (!doc.contains(key)) source.missingKeys();
    ModelBundle bundle;
    bundle.modelId = stringValue(source, doc, Key::MODEL_ID);
    bundle.algoName = stringValue(source, doc, Key::ALGO_NAME);
    bundle.algoParam = stringValue(source, doc, Key::ALGO_PARAM);
    bundle.snpFeatures = namesValue(source, doc, Key::SNP_FEATURES);
    bundle.indelFeatures = namesValue(source, doc, Key::INDEL_FEATURES);
    return bundle;
}

// The whole content of the file at `path`; false when it cannot be read.
bool readWholeFile(const std::string& path, std::string& text) {
    // An empty file counts as read and gives an empty text; for a parameter file parseDocument
    // then reports it as corrupted.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The model text file a parameter file names.
std::string modelText(const std::string& algo, const std::string& path) {
    std::string text;
    if (!readWholeFile(path, text)) throw RuntimeError(algo + ": Cannot read model text file " + path);
    return text;
}

}  // namespace

std::string ModelBundle::dump() const {
    // json objects keep their keys in std::map order: ascending bytes.
    json doc = json::object();
    doc[Key::MODEL_ID] = modelId;
    doc[Key::ALGO_NAME] = algoName;
    doc[Key::ALGO_PARAM] = algoParam;
    // Tests whether the list is set, not whether it has entries: a set but empty list is written
    // as [].
    if (snpFeatures) doc[Key::SNP_FEATURES] = *snpFeatures;
    if (indelFeatures) doc[Key::INDEL_FEATURES] = *indelFeatures;
    if (snpModel) doc[Key::SNP_MODEL] = *snpModel;
    if (indelModel) doc[Key::INDEL_MODEL] = *indelModel;
    return doc.dump();
}

ModelBundle parseModelBundle(const std::string& algo, const std::string& path, const std::string& jsonText,
                             bool requireModels, const char* separator) {
    const Source source{algo, "model file", path};
    const json doc = parseDocument(source, jsonText, separator);
    // One absent model is enough to fail. A document that is no object falls through to
    // identity(), which raises the same message.
    if (requireModels && doc.is_object() && (!doc.contains(Key::SNP_MODEL) || !doc.contains(Key::INDEL_MODEL)))
        source.missingKeys();
    ModelBundle bundle = identity(source, doc);
    if (doc.contains(Key::SNP_MODEL)) bundle.snpModel = stringValue(source, doc, Key::SNP_MODEL);
    if (doc.contains(Key::INDEL_MODEL)) bundle.indelModel = stringValue(source, doc, Key::INDEL_MODEL);
    return bundle;
}

ModelBundle readModelBundle(const std::string& algo, const std::string& path, bool requireModels,
                            const char* separator) {
    std::string headerText, jsonText;
    if (!readModelEnvelope(path, headerText, jsonText))
        throw RuntimeError(algo + ": Failed to load model file " + path);
    return parseModelBundle(algo, path, jsonText, requireModels, separator);
}

std::string modelHeaderText() {
    char text[256];
    const time_t now = time(nullptr);
    struct tm local;
    // Fills the caller's struct, unlike localtime, whose shared result another thread could
    // overwrite.
    localtime_r(&now, &local);
    strftime(text, sizeof text, "##Created on %F by Brevanto Inc\n", &local);
    return text;
}

void saveModel(const ModelBundle& bundle, const std::string& outputPath, const std::string& algo) {
    if (!writeModelEnvelope(outputPath, modelHeaderText(), bundle.dump()))
        throw RuntimeError(algo + ": Failed to save the model to file.");
}

// The output is written last, so a bad parameter file or an unreadable model text fails before
// outputPath is touched.
void packageModel(const std::string& algo, const std::string& paramPath, const std::string& outputPath) {
    std::string paramText;
    if (!readWholeFile(paramPath, paramText)) throw RuntimeError(algo + ": Missing parameter file " + paramPath);
    const Source source{algo, "parameter file", paramPath};
    const json doc = parseDocument(source, paramText, ": ");
    ModelBundle bundle = identity(source, doc);
    // The models travel only as a pair.
    if (doc.contains(Key::SNP_MODEL) && doc.contains(Key::INDEL_MODEL)) {
        // The value is a path at this point and is replaced by that file's text. It is opened as
        // written, so a relative path counts from the working directory, not from the parameter
        // file's folder.
        bundle.snpModel = modelText(algo, stringValue(source, doc, Key::SNP_MODEL));
        bundle.indelModel = modelText(algo, stringValue(source, doc, Key::INDEL_MODEL));
    }
    saveModel(bundle, outputPath, algo);
}

ModelBundle loadModelStencil(const std::string& algo, const std::string& path, std::vector<std::string>& snpFeatures,
                             std::vector<std::string>& indelFeatures) {
    // Models are not required of a stencil. Any it does hold stay behind, because the result is a
    // new bundle that receives only the identity and the lists.
    ModelBundle stencil = readModelBundle(algo, path, false, ": ");
    ModelBundle bundle;
    bundle.modelId = stencil.modelId;
    bundle.algoName = stencil.algoName;
    bundle.algoParam = stencil.algoParam;
    // The caller's lists are both input and output. With a stencil that has only SNP_features,
    // snpFeatures is overwritten, indelFeatures keeps the caller's names, and the returned bundle
    // carries both.
    if (stencil.snpFeatures) snpFeatures = *stencil.snpFeatures;
    if (stencil.indelFeatures) indelFeatures = *stencil.indelFeatures;
    bundle.snpFeatures = snpFeatures;
    bundle.indelFeatures = indelFeatures;
    return bundle;
}
