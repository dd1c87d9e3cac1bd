// VariantCallAlgo::loadModel: the --model option of the haplotype callers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "algo/model/ModelBundleKeys.h"
#include "algo/model/ModelEnvelope.h"
#include "algo/vcall/caller/VariantCallAlgo.h"
#include "base/Exception.h"
#include "base/StringUtils.h"

namespace {

// The row of `word` ("--name" or "--name=value") in `tunable`, or null.
const AlgoOption* tunableRow(const std::string& word, const AlgoOption* tunable, bool& valueAttached) {
    // valueAttached is written only for words that begin with "--". The table ends at a row
    // without a name, and a null table matches nothing.
    if (word.rfind("--", 0) != 0) return nullptr;
    const size_t eq = word.find('=');
    // In "--name=value" the "=" is at 6, so 4 characters are taken after the dashes.
    const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    valueAttached = eq != std::string::npos;
    for (const AlgoOption* row = tunable; row && row->name; ++row)
        if (name == row->name) return row;
    return nullptr;
}

}  // namespace

// Accepts any model text; a false return makes loadModel() throw.
bool VariantCallAlgo::loadModelData(const std::string&) {
    return true;
}

// Replaces --model in the command line by the options stored in the model file. It must run before
// the options are parsed, because the parser sees the model's words only through the changed argc
// and argv. These then point into modelArgs and modelArgv, so both members must stay untouched
// while argv is in use.
void VariantCallAlgo::loadModel(int& argc, char**& argv, const AlgoOption* tunable) {
    const char* path = nullptr;
    // The first --model on the line names the file; both "--model path" and "--model=path" are
    // understood.
    for (int i = 0; i < argc && !path; ++i) {
        if (std::strcmp(argv[i], "--model") == 0) {
            if (i + 1 >= argc) throw InvalidArgument(name() + ": Missing model file name");
            path = argv[i + 1];
        } else if (std::strncmp(argv[i], "--model=", 8) == 0) {
            path = argv[i] + 8;
        }
    }
    if (!path) return;
    readsFile(path);
    std::string headerText, jsonText;
    if (!readModelEnvelope(path, headerText, jsonText))
        throw InvalidArgument(name() + ": Failed to load from model file " + path);
    modelPath = path;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(jsonText);
    } catch (const nlohmann::json::exception& e) {
        throw InvalidArgument(name() + ": model file " + modelPath + ": " + e.what());
    }
    // A model that names no algo is accepted. The names are compared as JSON values, so one that
    // is not a string counts as a mismatch instead of raising a type error.
    if (doc.is_object() && doc.contains(ModelBundleKey::ALGO_NAME) &&
        doc[ModelBundleKey::ALGO_NAME] != nlohmann::json(name()))
        throw InvalidArgument(name() + ": Incompatible model file " + modelPath);
    if (!loadModelData(jsonText)) throw InvalidArgument(name() + ": Error loading model file " + modelPath);
    // Call it only for a key known to exist: operator[] on a non-const JSON object inserts a null
    // for a missing key.
    auto text = [&](const char* key) {
        const nlohmann::json& value = doc[key];
        if (!value.is_string())
            throw InvalidArgument(name() + ": model file " + modelPath + ": " + key + " is no string");
        return value.get<std::string>();
    };
    if (doc.is_object() && doc.contains(ModelBundleKey::MODEL_ID)) modelId = text(ModelBundleKey::MODEL_ID);
    if (!modelId.empty()) header.addMeta("BrevantoModelID", modelId.c_str());
    if (doc.is_object() && doc.contains(ModelBundleKey::ALGO_PARAM)) {
        // Blanks separate the words; an empty text or a run of blanks gives no empty word.
        modelArgs = splitByChar(text(ModelBundleKey::ALGO_PARAM), ' ');
        modelArgs.erase(std::remove(modelArgs.begin(), modelArgs.end(), std::string()), modelArgs.end());
    }

    // Only the caller's tunable options, each with its value when it takes one.
    std::string taken;
    for (size_t w = 0; w < modelArgs.size(); ++w) {
        bool attached = false;
        const AlgoOption* row = tunableRow(modelArgs[w], tunable, attached);
        const bool needsValue = row && row->has_arg == required_argument && !attached;
        // Refuses a word that is no tunable option, a value attached to an option that takes none,
        // and a last option whose required value is missing.
        if (!row || (attached && row->has_arg == no_argument) || (needsValue && w + 1 >= modelArgs.size()))
            throw InvalidArgument(name() + ": model file " + modelPath + " may not set " + modelArgs[w]);
        taken += (taken.empty() ? "" : " ") + modelArgs[w];
        // Steps over the value, so it is not looked up as an option itself, even if it begins with
        // dashes.
        if (needsValue) taken += " " + modelArgs[++w];
    }
    if (!taken.empty()) fprintf(stderr, "%s: options from model file %s: %s\n", name().c_str(), path, taken.c_str());

    // argv must not point into modelArgv yet, since the vector is cleared before argv is read.
    modelArgv.clear();
    modelArgv.reserve(size_t(argc) + modelArgs.size() + 1);
    for (int i = 0; i < argc; ++i) {
        const bool separate = std::strcmp(argv[i], "--model") == 0;
        if (separate || std::strncmp(argv[i], "--model=", 8) == 0) {
            // The words go where --model stood, which keeps their order relative to the other
            // options: "--a 1 --model f --b 2" with the model words "--c 3" becomes "--a 1 --c 3
            // --b 2".
            for (std::string& word : modelArgs) modelArgv.push_back(word.data());
            if (separate) ++i;
        } else {
            modelArgv.push_back(argv[i]);
        }
    }
    argc = int(modelArgv.size());
    // Added after argc is taken, so that argv[argc] is null as it is for main().
    modelArgv.push_back(nullptr);
    argv = modelArgv.data();
}
