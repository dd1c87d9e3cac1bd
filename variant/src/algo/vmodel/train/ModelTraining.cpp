/*
 * Turns a JSON hyper-parameter file into one text map per model, checks the numeric entries, lays
 * them over built-in tables and trains the SNP and INDEL models into one saved bundle. Values stay
 * text from the file to the trainer, which is why a second, event-driven parse records how reals
 * were written. loadHyperParams fills the maps, checkHyperParams judges them and modelTable lets
 * only settable keys through. trainModels does not check values itself, so checkHyperParams has to
 * run before it if bad values are to be refused before training.
 */
#include "algo/vmodel/train/ModelTraining.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "algo/vmodel/apply/ModelBundle.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/ThreadCoop.h"

using nlohmann::json;

namespace {

// Matched exactly, case included: an object named "snp" is an ordinary top-level entry, which
// modelTable then drops as not settable.
const char* const SNP_SECTION = "SNP";
const char* const INDEL_SECTION = "INDEL";

// The lexemes of the real numbers that are direct entries of the top level
// or of its SNP and INDEL objects, by (section, key), the top level's
// section "": a real keeps the text it was written with (1e3 stays 1e3).
class RealLexemes : public json::json_sax_t {
public:
    std::map<std::pair<std::string, std::string>, std::string> texts;

    bool number_float(number_float_t, const string_t& lexeme) override {
        // The depth counts open containers, and keys_ holds the current key of each. In {"SNP":
        // {"learning_rate": 0.1}} the real arrives at depth 2 with keys "SNP" and "learning_rate".
        // A real inside an array is skipped because objects_ is false at that level.
        const size_t depth = keys_.size();
        if (depth == 1 && objects_[0])
            texts[{"", keys_[0]}] = lexeme;
        else if (depth == 2 && objects_[0] && objects_[1] && (keys_[0] == SNP_SECTION || keys_[0] == INDEL_SECTION))
            texts[{keys_[0], keys_[1]}] = lexeme;
        return true;
    }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        // Overwrites the previous sibling's key, so the innermost entry names the value that comes
        // next.
        keys_.back() = name;
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    // Integers need no stored text, since dump writes their digits. One too large for 64 bits is
    // reported by the JSON library as a real and goes through number_float.
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // Returning false ends the parse. loadHyperParams has already parsed the same text
    // successfully, so this is not expected to run there.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Both stacks grow and shrink together, so one index addresses the same container in each. The
    // key starts empty and stays so for an array.
    bool open(bool object) {
        objects_.push_back(object);
        keys_.emplace_back();
        return true;
    }
    bool close() {
        objects_.pop_back();
        keys_.pop_back();
        return true;
    }
    std::vector<bool> objects_;
    std::vector<std::string> keys_;
};

// The compact text of entry `key` of `section`.
std::string valueText(const RealLexemes& lexemes, const std::string& section, const std::string& key,
                      const json& value) {
    // A real written 0.050 stays "0.050", where dump would give 0.05. Other kinds go through dump,
    // which leaves a string in its double quotes.
    if (value.is_number_float()) {
        const auto at = lexemes.texts.find({section, key});
        if (at != lexemes.texts.end()) return at->second;
    }
    return value.dump();
}

// Every entry of the object `doc` into `map` (a null document is empty; any
// other kind throws the JSON library's type error).
void readSection(const RealLexemes& lexemes, const std::string& section, const json& doc, HyperParamMap& map) {
    // A section given as null leaves the top-level values already in the map untouched.
    if (doc.is_null()) return;
    for (const auto& [key, value] : doc.get_ref<const json::object_t&>())
        map[key] = valueText(lexemes, section, key, value);
}

// How a checked key's value is read: the trainer takes the leading integer
// of num_trees and early_stopping_round, while the booster reads its keys
// whole; reals lie above 0 and up to 1.
enum class CheckedForm { LEADING_INTEGER, WHOLE_INTEGER, REAL };

// The checked keys, each with the bounds the trainer needs, so that a value
// it would refuse after the whole traversal is refused at start-up.
struct CheckedKey {
    const char* key;
    CheckedForm form;
    // Inclusive bounds of the integer forms. REAL rows ignore them and carry 0, 0; LEADING_INTEGER
    // rows must fit 32 bits, because acceptable() narrows them.
    int64_t low;
    int64_t high;
};

// Every boosting round keeps one tree a class: ten times the default rounds
// stay within a few GB.
constexpr int64_t MAX_TREES = 100000;
// The booster's own bounds of the leaves of a tree.
constexpr int64_t MIN_LEAVES = 2;
constexpr int64_t MAX_LEAVES = 1 << 17;

// Lists the same keys as hyperParamSettable. A key added there but not here would reach the
// trainer unchecked.
const CheckedKey CHECKED_KEYS[] = {
    {"num_trees", CheckedForm::LEADING_INTEGER, 1, MAX_TREES},
    {"num_leaves", CheckedForm::WHOLE_INTEGER, MIN_LEAVES, MAX_LEAVES},
    {"early_stopping_round", CheckedForm::LEADING_INTEGER, 1, INT32_MAX},
    {"bagging_freq", CheckedForm::WHOLE_INTEGER, 0, INT32_MAX},
    {"seed", CheckedForm::WHOLE_INTEGER, INT64_MIN, INT64_MAX},
    {"learning_rate", CheckedForm::REAL, 0, 0},
    {"feature_fraction", CheckedForm::REAL, 0, 0},
    {"bagging_fraction", CheckedForm::REAL, 0, 0},
};

bool acceptable(const CheckedKey& c, const std::string& text) {
    switch (c.form) {
        case CheckedForm::REAL: {
            double value = 0;
            // 0 is refused and 1 accepted; NaN fails the first comparison and is refused too.
            return parseWholeDouble(text, value) == 0 && value > 0.0 && value <= 1.0;
        }
        case CheckedForm::WHOLE_INTEGER: {
            int64_t value = 0;
            return parseWholeLong(text, value) == 0 && value >= c.low && value <= c.high;
        }
        case CheckedForm::LEADING_INTEGER: {
            int32_t value = 0;
            return parseIntInRange(text.c_str(), value, int32_t(c.low), int32_t(c.high)) == 0;
        }
    }
    return false;
}

// The order must match both the member order of GbdtTrainerFiles and the fixed order of
// MatrixFileNames. All six are strings, so the compiler would not notice a swap.
GbdtTrainerFiles trainerFiles(const MatrixFileNames& names) {
    return {names[0], names[1], names[2], names[3], names[4], names[5]};
}

// One model trained with `table`; its model text.
std::string trainModel(const GbdtTrainingParams& table, const GbdtTrainingParams& dataset, const MatrixFileNames& files,
                       thread_coop* pool) {
    // The trainer is local, so the SNP model's data sets are released before trainModels starts on
    // the INDEL model.
    GbdtTrainer trainer(table, dataset, trainerFiles(files), pool);
    trainer.train();
    return trainer.modelText();
}

}  // namespace

void loadHyperParams(const std::string& algo, const std::string& path, HyperParamMap& snp, HyperParamMap& indel) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RuntimeError(algo + ": Hyper parameter file " + path + " is not readable");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw RuntimeError(algo + ": Hyper parameter file " + path + " is not readable");
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        throw RuntimeError(algo + ": Failed to parse hyper parameter file " + path + ": " + e.what());
    }
    RealLexemes lexemes;
    // This second pass over the same text only collects lexemes; the values themselves come from
    // doc.
    json::sax_parse(text, &lexemes);
    try {
        for (const auto& [key, value] : doc.get_ref<const json::object_t&>()) {
            if (key == SNP_SECTION || key == INDEL_SECTION) continue;
            // A top-level entry goes to both maps. The sections are read after this loop so that
            // they win: {"seed": 1, "SNP": {"seed": 2}} leaves 2 for SNP and 1 for INDEL.
            snp[key] = indel[key] = valueText(lexemes, "", key, value);
        }
        // The contains test matters because operator[] on a non-const document would insert a null
        // entry for a missing key.
        if (doc.contains(SNP_SECTION)) readSection(lexemes, SNP_SECTION, doc[SNP_SECTION], snp);
        if (doc.contains(INDEL_SECTION)) readSection(lexemes, INDEL_SECTION, doc[INDEL_SECTION], indel);
    } catch (const json::exception& e) {
        throw RuntimeError(e.what());
    }
}

void checkHyperParams(const std::string& algo, const HyperParamMap& params) {
    // Faults are gathered rather than thrown at once, so one run reports each bad value.
    bool bad = false;
    for (const auto& [key, text] : params)
        for (const CheckedKey& c : CHECKED_KEYS)
            if (key == c.key && !acceptable(c, text)) {
                fprintf(stderr, "%s: Invalid %s value %s\n", algo.c_str(), key.c_str(), text.c_str());
                bad = true;
            }
    if (bad) throw InvalidArgument(algo + ": Please double check the hyperparameters defined in json file");
}

GbdtTrainingParams datasetTable() {
    return {
        {"header", "false"},   {"label_column", "0"},           {"verbosity", "-1"},
        {"two_round", "true"}, {"subsample_for_bin", "300000"}, {"categorical_feature", ""},
    };
}

GbdtTrainingParams boosterTable(int32_t numThreads) {
    return {
        {"objective", "multiclass"}, {"num_class", "4"},
        {"boosting", "gbdt"},        {"metric", "multi_logloss,multi_error"},
        {"num_trees", "10000"},      {"early_stopping_round", "1000"},
        {"learning_rate", "0.05"},   {"num_leaves", "21"},
        {"feature_fraction", "0.6"}, {"bagging_freq", "5"},
        {"bagging_fraction", "0.8"}, {"min_data_in_leaf", "20"},
        {"max_depth", "-1"},         {"min_child_weight", "10"},
        {"min_split_gain", "0"},     {"reg_alpha", "0.5"},
        {"reg_lambda", "0.07"},      {"seed", "2019"},
        {"verbosity", "-1"},         {"num_threads", std::to_string(numThreads)},
    };
}

const GbdtTrainingParams& indelOverrides() {
    static const GbdtTrainingParams OVERRIDES = {
        {"max_depth", "7"},
        {"min_child_weight", "1"},
        {"reg_alpha", "1.3"},
        {"reg_lambda", "3"},
    };
    return OVERRIDES;
}

bool hyperParamSettable(const std::string& key) {
    static const char* const KEYS[] = {"early_stopping_round", "num_trees",    "learning_rate",    "num_leaves",
                                       "feature_fraction",     "bagging_freq", "bagging_fraction", "seed"};
    for (const char* k : KEYS)
        if (key == k) return true;
    return false;
}

GbdtTrainingParams modelTable(const GbdtTrainingParams& booster, const GbdtTrainingParams& dataset,
                              const GbdtTrainingParams* overrides, const HyperParamMap& hyperParams) {
    // Later layers overwrite earlier ones. For the INDEL model reg_lambda goes from 0.07 to 3, and
    // a file's learning_rate then replaces 0.05, while a max_depth in the file is dropped because
    // it is not settable.
    GbdtTrainingParams table = booster;
    for (const auto& [key, value] : dataset) table[key] = value;
    if (overrides)
        for (const auto& [key, value] : *overrides) table[key] = value;
    for (const auto& [key, value] : hyperParams)
        if (hyperParamSettable(key)) table[key] = value;
    return table;
}

// Flags {0, 1, 1} give "1,2"; with no flag set the result is empty.
std::string categoricalIndices(const std::vector<int32_t>& flags) {
    std::vector<std::string> indices;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i] == 1) indices.push_back(std::to_string(i));
    return joinStrings(indices, ',');
}

void trainModels(const ModelTrainingInputs& inputs, ModelBundle& bundle) {
    // Without a pool the work stays on the calling thread, hence one thread.
    const GbdtTrainingParams booster = boosterTable(inputs.pool ? inputs.pool->threadCount() : 1);
    GbdtTrainingParams dataset = datasetTable();
    dataset["categorical_feature"] = categoricalIndices(inputs.snpCategorical);
    bundle.snpModel =
        trainModel(modelTable(booster, dataset, nullptr, inputs.snpHyperParams), dataset, inputs.snpFiles, inputs.pool);
    // Replaces the SNP list before the INDEL run, as the indices refer to each model's own
    // columns. The list reaches the trainer twice, in the dataset table and merged into the
    // booster table.
    dataset["categorical_feature"] = categoricalIndices(inputs.indelCategorical);
    bundle.indelModel = trainModel(modelTable(booster, dataset, &indelOverrides(), inputs.indelHyperParams), dataset,
                                   inputs.indelFiles, inputs.pool);
    // Saving waits for both models, so a fault in either training leaves before anything is saved;
    // bundle may by then already hold the SNP text.
    saveModel(bundle, inputs.outputPath, inputs.algo);
}
