// GbdtModel: reading and writing the model text.
#include "algo/vmodel/gbdt/GbdtModel.h"

#include <algorithm>
#include <charconv>
#include <numeric>

#include "base/Exception.h"

namespace {

// Tokens shown in a message are cut to this many characters.
constexpr size_t SHOWN_TOKEN = 40;

// For faults tied to one line of the text; those found later, by the GbdtModel constructor, name a
// tree instead.
[[noreturn]] void lineFault(int64_t line, const std::string& what) {
    throw RuntimeError("tree model: " + what + " at line " + std::to_string(line));
}

// The text line by line ("\n", a "\r" before it dropped), numbered from 1.
class Lines {
public:
    explicit Lines(std::string_view text) : rest_(text) {}
    // False at the end of the text.
    bool next(std::string_view& line) {
        // Returns before counting, so number() stays at the last line once the text has ended, and
        // faults found there name a real line.
        if (done_) return false;
        ++number_;
        const size_t end = rest_.find('\n');
        if (end == std::string_view::npos) {
            line = rest_;
            done_ = true;
        } else {
            line = rest_.substr(0, end);
            rest_.remove_prefix(end + 1);
            // A final newline ends the last line and does not start another: "a\nb\n" gives two
            // lines. An empty text still gives one empty line.
            done_ = rest_.empty();
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }
    int64_t number() const { return number_; }

private:
    // A view of the caller's text, as are the lines handed out; the text must outlive both.
    std::string_view rest_;
    int64_t number_ = 0;
    bool done_ = false;
};

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr clamps to the length of the text, so a line shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// The whole token must be consumed: "12x" is refused, and so is "3.5" for an integer type, where
// parsing stops at the point. A value out of the range of T is an error too, not clamped.
// from_chars ignores the locale, so the decimal point is the same everywhere.
template <class T>
T number(std::string_view token, int64_t line) {
    T value{};
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size() || token.empty())
        lineFault(line, "\"" + std::string(token.substr(0, SHOWN_TOKEN)) + "\" is not a number");
    return value;
}

// Runs of blanks give no empty tokens. Only ' ' separates, so a tab stays inside its token and a
// numeric list with one is refused. The views point into `text`.
std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        // The last token has no blank after it; min turns npos into the end of the text.
        const size_t end = std::min(text.find(' ', at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

template <class T>
void numbers(std::string_view text, int64_t line, std::vector<T>& out) {
    // A key that appears twice therefore keeps its last list instead of joining both.
    out.clear();
    for (std::string_view token : tokens(text)) out.push_back(number<T>(token, line));
}

void strings(std::string_view text, std::vector<std::string>& out) {
    out.clear();
    for (std::string_view token : tokens(text)) out.emplace_back(token);
}

// For header values that later code uses as counts or divisors, so that a bad one is reported with
// its own line.
int32_t atLeast(std::string_view key, std::string_view value, int32_t low, int64_t line) {
    const auto n = number<int32_t>(value, line);
    if (n < low) lineFault(line, std::string(key) + " " + std::to_string(n));
    return n;
}

void decisionTypes(std::string_view text, int64_t line, std::vector<int8_t>& out) {
    // Read wide, then narrowed after a range test: a plain cast would turn 256 into 0, which
    // checkTree would accept as a valid type. The tighter limit of 0 to 15 is left to checkTree.
    std::vector<int32_t> wide;
    numbers(text, line, wide);
    out.clear();
    for (int32_t type : wide) {
        if (type < INT8_MIN || type > INT8_MAX) lineFault(line, "decision_type " + std::to_string(type));
        out.push_back(int8_t(type));
    }
}

// One "key=value" line of a tree block; unknown keys are skipped.
void treeLine(std::string_view key, std::string_view value, int64_t line, size_t index, GbdtTree& t) {
    // Lengths are not compared here because the keys may come in any order, num_leaves after the
    // arrays included; the GbdtModel constructor checks them once the tree is complete. An
    // is_linear of 0 passes without effect, and any other value stops the reading.
    if (key == "num_leaves")
        t.numLeaves = number<int32_t>(value, line);
    else if (key == "num_cat")
        t.numCat = number<int32_t>(value, line);
    else if (key == "split_feature")
        numbers(value, line, t.splitFeature);
    else if (key == "split_gain")
        numbers(value, line, t.splitGain);
    else if (key == "threshold")
        numbers(value, line, t.threshold);
    else if (key == "decision_type")
        decisionTypes(value, line, t.decisionType);
    else if (key == "left_child")
        numbers(value, line, t.leftChild);
    else if (key == "right_child")
        numbers(value, line, t.rightChild);
    else if (key == "leaf_value")
        numbers(value, line, t.leafValue);
    else if (key == "leaf_weight")
        numbers(value, line, t.leafWeight);
    else if (key == "leaf_count")
        numbers(value, line, t.leafCount);
    else if (key == "internal_value")
        numbers(value, line, t.internalValue);
    else if (key == "internal_weight")
        numbers(value, line, t.internalWeight);
    else if (key == "internal_count")
        numbers(value, line, t.internalCount);
    else if (key == "cat_boundaries")
        numbers(value, line, t.catBoundaries);
    else if (key == "cat_threshold")
        numbers(value, line, t.catThreshold);
    else if (key == "shrinkage")
        t.shrinkage = number<double>(value, line);
    else if (key == "is_linear" && number<int32_t>(value, line) != 0)
        throw RuntimeError("tree model: linear trees are not read in tree " + std::to_string(index));
}

// The flags record which keys were seen. The spec's defaults cannot show that: a numClass of 1 may
// have been read or merely left alone.
struct Header {
    GbdtModelSpec spec;
    bool version = false, numClass = false, perIteration = false, maxFeature = false, objective = false;
    bool names = false, infos = false;
    // Kept because the counts can be judged only when the whole header is read; the fault then
    // still names the line of the list.
    int64_t namesLine = 0, infosLine = 0;
};

// Unknown keys are skipped, tree_sizes among them, so trees are found by their "Tree=" lines and
// not by byte offsets. label_index is stored when present but not required.
void headerLine(std::string_view key, std::string_view value, int64_t line, Header& h) {
    if (key == "version") {
        if (value != "v2" && value != "v3" && value != "v4")
            lineFault(line, "version \"" + std::string(value.substr(0, SHOWN_TOKEN)) + "\" is not read");
        h.version = true;
    } else if (key == "num_class") {
        h.spec.numClass = atLeast(key, value, 1, line);
        h.numClass = true;
    } else if (key == "num_tree_per_iteration") {
        h.spec.numTreePerIteration = atLeast(key, value, 1, line);
        h.perIteration = true;
    } else if (key == "label_index") {
        h.spec.labelIndex = number<int32_t>(value, line);
    } else if (key == "max_feature_idx") {
        h.spec.maxFeatureIdx = atLeast(key, value, 0, line);
        h.maxFeature = true;
    } else if (key == "objective") {
        // Kept whole, parameters after the first word included, so that write gives it back
        // unchanged; the GbdtModel constructor looks at the first word only.
        h.spec.objective = std::string(value);
        h.objective = true;
    } else if (key == "feature_names") {
        strings(value, h.spec.featureNames);
        h.names = true;
        h.namesLine = line;
    } else if (key == "feature_infos") {
        strings(value, h.spec.featureInfos);
        h.infos = true;
        h.infosLine = line;
    }
}

void checkHeader(const Header& h, int64_t line) {
    // Listed in the order in which they are reported: the first missing key ends the reading.
    const std::pair<bool, const char*> required[] = {{h.version, "version"},
                                                     {h.numClass, "num_class"},
                                                     {h.perIteration, "num_tree_per_iteration"},
                                                     {h.maxFeature, "max_feature_idx"},
                                                     {h.objective, "objective"},
                                                     {h.names, "feature_names"},
                                                     {h.infos, "feature_infos"}};
    for (const auto& [present, key] : required)
        if (!present) lineFault(line, std::string("no ") + key + " before the first tree");
    // max_feature_idx is the highest index, so a value of 4 calls for 5 names and 5 infos.
    const size_t features = size_t(h.spec.maxFeatureIdx) + 1;
    if (h.spec.featureNames.size() != features)
        lineFault(h.namesLine, std::to_string(h.spec.featureNames.size()) + " feature names for " +
                                   std::to_string(features) + " features");
    if (h.spec.featureInfos.size() != features)
        lineFault(h.infosLine, std::to_string(h.spec.featureInfos.size()) + " feature infos for " +
                                   std::to_string(features) + " features");
}

bool splitKey(std::string_view line, std::string_view& key, std::string_view& value) {
    // Splits at the first '=', so a value may contain more of them: "a=b=c" gives key "a" and
    // value "b=c". Without any, `key` and `value` keep what they held.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = line.substr(0, eq);
    value = line.substr(eq + 1);
    return true;
}

}  // namespace

GbdtModel GbdtModel::parse(std::string_view text) {
    // Must come first: a NUL left in place would become part of the last line and spoil the
    // comparisons with it.
    if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    Lines lines(text);
    std::string_view line, key, value;
    if (!lines.next(line) || line != "tree") lineFault(1, "the text does not begin with \"tree\"");
    Header header;
    // `line` and `more` carry one line of lookahead. Each loop stops on a line that it does not
    // handle, and the next loop starts on that same line, so no extra next() may come between
    // them.
    bool more = lines.next(line);
    for (; more && !startsWith(line, "Tree=") && line != "end of trees"; more = lines.next(line))
        if (splitKey(line, key, value)) headerLine(key, value, lines.number(), header);
    // Checked before any tree is read, so a text without a proper header fails here, at the line
    // that ended the header.
    checkHeader(header, lines.number());
    GbdtModelSpec& spec = header.spec;
    while (more && startsWith(line, "Tree=")) {
        const size_t index = spec.trees.size();
        // 5 is the length of "Tree=". The numbers must run 0, 1, 2 and so on, since a tree's
        // position decides which output it scores.
        if (number<int64_t>(line.substr(5), lines.number()) != int64_t(index))
            lineFault(lines.number(), "\"" + std::string(line.substr(0, SHOWN_TOKEN)) +
                                          "\" where Tree=" + std::to_string(index) + " belongs");
        // The reference holds only for this round: the next emplace_back may move the trees.
        GbdtTree& tree = spec.trees.emplace_back();
        for (more = lines.next(line); more && !startsWith(line, "Tree=") && line != "end of trees";
             more = lines.next(line))
            if (splitKey(line, key, value)) treeLine(key, value, lines.number(), index, tree);
    }
    if (spec.trees.empty()) lineFault(lines.number(), "no \"Tree=\" block");
    // `more` is false only if the text ran out inside a tree block, so a truncated text is
    // refused. What follows this line is optional: without a "parameters:" line the list stays
    // empty.
    if (!more) lineFault(lines.number(), "no \"end of trees\" line");
    // The trailer: only the parameter lines are kept.
    while (lines.next(line) && line != "parameters:") {
    }
    while (lines.next(line) && line != "end of parameters") spec.parameters.emplace_back(line);
    // The constructor does the checks that need a whole tree and fills in absent arrays.
    return GbdtModel(std::move(spec));
}

namespace {

// Appends to a string owned by the caller, which must outlive the writer. Each method except
// number() puts out one complete "key=..." line.
class TextWriter {
public:
    explicit TextWriter(std::string& out) : out_(out) {}
    // 17 significant digits identify a double exactly: 0.1 is written as 0.10000000000000001 and
    // reads back to the same bits.
    template <class T>
    void number(T value) {
        // Enough for the longest case, a negative double with 17 digits and a three-digit exponent
        // (24 characters), and for any 64-bit integer, so the result needs no error test.
        char buffer[32];
        std::to_chars_result r;
        if constexpr (std::is_floating_point_v<T>)
            r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
        else
            r = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, r.ptr);
    }
    template <class T>
    void array(const char* key, const std::vector<T>& values) {
        out_ += key;
        out_ += '=';
        // An empty vector still gives its "key=" line, as for split_feature of a one-leaf tree; it
        // reads back as an empty list.
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) out_ += ' ';
            if constexpr (sizeof(T) == 1)
                number(int32_t(values[i]));
            else
                number(values[i]);
        }
        out_ += '\n';
    }
    template <class T>
    void value(const char* key, T v) {
        out_ += key;
        out_ += '=';
        number(v);
        out_ += '\n';
    }
    void words(const char* key, const std::vector<std::string>& values) {
        out_ += key;
        out_ += '=';
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) out_ += ' ';
            out_ += values[i];
        }
        out_ += '\n';
    }

private:
    std::string& out_;
};

void writeTree(size_t index, const GbdtTree& t, std::string& out) {
    TextWriter w(out);
    w.value("Tree", index);
    w.value("num_leaves", t.numLeaves);
    w.value("num_cat", t.numCat);
    w.array("split_feature", t.splitFeature);
    w.array("split_gain", t.splitGain);
    w.array("threshold", t.threshold);
    w.array("decision_type", t.decisionType);
    w.array("left_child", t.leftChild);
    w.array("right_child", t.rightChild);
    w.array("leaf_value", t.leafValue);
    w.array("leaf_weight", t.leafWeight);
    w.array("leaf_count", t.leafCount);
    w.array("internal_value", t.internalValue);
    w.array("internal_weight", t.internalWeight);
    w.array("internal_count", t.internalCount);
    // Left out for a tree without categorical splits, which checkCategories accepts without these
    // arrays.
    if (t.numCat > 0) {
        w.array("cat_boundaries", t.catBoundaries);
        w.array("cat_threshold", t.catThreshold);
    }
    // A constant, since treeLine refuses any other value.
    w.value("is_linear", 0);
    w.value("shrinkage", t.shrinkage);
    // These blank lines count towards the tree's entry in tree_sizes, so changing them changes the
    // sizes as well.
    out += "\n\n";
}

// "name=splits" for every feature that splits a node, most splits first.
void writeImportances(const GbdtModelSpec& spec, std::string& out) {
    // Indexed by split feature without a test: the constructor has made sure that each lies below
    // the feature count and that there are as many names.
    std::vector<int64_t> splits(spec.featureNames.size(), 0);
    for (const GbdtTree& t : spec.trees)
        for (int32_t f : t.splitFeature) ++splits[size_t(f)];
    std::vector<size_t> order(splits.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Stable, so features with equal counts stay in index order: counts 2, 5, 2 give the order 1,
    // 0, 2, and the same model gives the same text each time.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return splits[a] > splits[b]; });
    TextWriter w(out);
    out += "feature_importances:\n";
    for (size_t f : order)
        if (splits[f] > 0) w.value(spec.featureNames[f].c_str(), splits[f]);
}

}  // namespace

// The trees are rendered first, each into its own string, because the tree_sizes line stands
// before them and needs their byte lengths.
std::string GbdtModel::write() const {
    std::vector<std::string> trees(spec_.trees.size());
    std::vector<size_t> sizes(trees.size());
    size_t total = 0;
    for (size_t i = 0; i < trees.size(); ++i) {
        writeTree(i, spec_.trees[i], trees[i]);
        sizes[i] = trees[i].size();
        total += sizes[i];
    }
    std::string out;
    // Only an estimate to save reallocations: the trees, room for header and trailer, and 16 bytes
    // per tree for its size entry. The string still grows if that is too little.
    out.reserve(total + 4096 + 16 * trees.size());
    TextWriter w(out);
    // The version is fixed and does not depend on the one that was read; parse accepts it.
    out += "tree\nversion=v3\n";
    w.value("num_class", spec_.numClass);
    w.value("num_tree_per_iteration", spec_.numTreePerIteration);
    w.value("label_index", spec_.labelIndex);
    w.value("max_feature_idx", spec_.maxFeatureIdx);
    out += "objective=" + spec_.objective + "\n";
    w.words("feature_names", spec_.featureNames);
    w.words("feature_infos", spec_.featureInfos);
    w.array("tree_sizes", sizes);
    out += '\n';
    // Joined with nothing in between, so that each size is also the distance from one "Tree=" line
    // to the next.
    for (const std::string& tree : trees) out += tree;
    out += "end of trees\n\n";
    writeImportances(spec_, out);
    out += "\nparameters:\n";
    // Written as they were read, without their line ends, so parse gets the same list back.
    for (const std::string& line : spec_.parameters) out += line + "\n";
    out += "end of parameters\n\npandas_categorical:null\n";
    return out;
}
