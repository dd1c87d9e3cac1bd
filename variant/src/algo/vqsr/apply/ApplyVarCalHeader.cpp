// ApplyVarCal set-up: the model files checked against their model at
// construction (the recalibration header and the tranches), then the models
// loaded, the output opened and its header merged as text from the input's,
// the recalibration files' INFO and command-line lines and the models'
// FILTER lines.
#include "algo/vqsr/apply/ApplyVarCal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "algo/CommandLineHeader.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"

namespace {

// compare clamps the length to the line, so a line shorter than the prefix is simply unequal.
bool startsWith(const std::string& line, const char* prefix) {
    return line.compare(0, strlen(prefix), prefix) == 0;
}

// Whole header lines of one file, newline kept, up to the "#CHROM" line.
class HeaderReader {
public:
    HeaderReader(const std::string& algo, const std::string& path) : algo_(algo), path_(path) {
        in_ = openHandleAuto(path, "r");
        if (!in_) throw RuntimeError(algo + ": Failed to open file " + path + ", " + strerror(errno));
    }
    // handleGetline allocates and grows the buffer in the manner of getline, so it is released
    // with free. Copying is deleted because two readers would free the same buffer.
    ~HeaderReader() { free(buffer_); }
    HeaderReader(const HeaderReader&) = delete;
    HeaderReader& operator=(const HeaderReader&) = delete;

    // The next line into `line`; false at the end of the file.
    bool next(std::string& line) {
        // The count includes the newline, so an empty line still gives 1 and 0 can only mean the
        // end of the file. Callers may therefore look at line[0] without a length check.
        const int64_t n = handleGetline(*in_, &buffer_, &capacity_, '\n');
        if (n < 0) throw RuntimeError(algo_ + ": Failed to read from file " + path_ + ", " + strerror(errno));
        if (n == 0) return false;
        line.assign(buffer_, size_t(n));
        return true;
    }
    void close() {
        if (in_->error()) throw RuntimeError(algo_ + ": " + in_->error_text());
        (void)in_->close();
    }

private:
    // Both strings are held by reference and must outlive the reader.
    const std::string& algo_;
    const std::string& path_;
    std::unique_ptr<IOHandle> in_;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
};

// The write's result is dropped here; writeHeader checks the handle's error state once, after its
// last line.
void writeText(IOHandle& out, const std::string& text) {
    (void)out.write(text.data(), int64_t(text.size()));
}

}  // namespace

std::string headerLineId(const std::string& line) {
    const size_t open = line.find("=<");
    if (open == std::string::npos) return "";
    std::string body = line.substr(open + 2);
    if (!body.empty() && body.back() == '\n') body.pop_back();
    if (!body.empty() && body.back() == '>') body.pop_back();
    bool quoted = false;
    size_t from = 0;
    // The loop runs one step past the last character so that the final item, which no comma
    // follows, is examined too. In "ID=DP,Number=1" the first comma is at 5, and substr(3, 2)
    // gives "DP".
    for (size_t i = 0; i <= body.size(); ++i) {
        if (i < body.size()) {
            if (body[i] == '"' && (i == 0 || body[i - 1] != '\\')) quoted = !quoted;
            if (quoted || body[i] != ',') continue;
        }
        if (body.compare(from, 3, "ID=") == 0) return body.substr(from + 3, i - from - 3);
        from = i + 1;
    }
    return "";
}

int32_t varCalRunModel(const std::string& line) {
    const char* const KEY = "CommandLine=\"";
    const size_t key = line.find(KEY);
    if (key == std::string::npos) return MODEL_SNP;
    std::string text = line.substr(key + strlen(KEY));
    // Cutting at the last quote drops the closing quote and whatever follows the value.
    text = text.substr(0, text.rfind('"'));
    // The driver's own options come first: only VarCal's segment counts.
    const size_t segment = text.rfind(" --algo VarCal");
    if (segment != std::string::npos) text = text.substr(segment);
    std::vector<std::string> words;
    splitToStrings(text.c_str(), " ", words);
    std::string value = "SNP";
    const std::string option = "--var_type";
    for (size_t i = 0; i < words.size(); ++i) {
        // Both spellings are understood: "--var_type=INDEL" carries its value after the "=", while
        // "--var_type INDEL" has it in the next word.
        const size_t equals = words[i].find('=');
        const std::string name = words[i].substr(0, equals);
        // The option parser takes an unambiguous prefix too ("--va").
        if (name.size() < 4 || option.compare(0, name.size(), name) != 0) continue;
        // There is no break, so the last occurrence wins. The next word is consumed with ++i,
        // which keeps a value from being examined as an option itself; an option at the very end
        // without a value changes nothing.
        if (equals != std::string::npos)
            value = words[i].substr(equals + 1);
        else if (i + 1 < words.size())
            value = words[++i];
    }
    // The list order mirrors the model numbers: index 0, 1 or 2 becomes 1, 2 or 3, and a value not
    // in the list becomes 0.
    return caseInsensitiveIndex(value.c_str(), {"SNP", "INDEL", "BOTH"}) + 1;
}

void ApplyVarCal::checkModelSources(const VqsrModel& model) const {
    const std::string type = modelName(model.var_type);
    if (!model.recalPath.empty()) {
        const std::string what = name() + ": recalibration file " + model.recalPath;
        // Opened as init opens it (its faults, a missing index among them),
        // then its header read as text.
        (void)VCFCache(model.recalPath, GenomeIndex::Param{});
        HeaderReader in(name(), model.recalPath);
        std::string line, run;
        bool scores = false, scored = false;
        while (in.next(line)) {
            // The first line that is not a header line proves there is a record, so the rest of
            // the file need not be read.
            if (line[0] != '#') {
                scored = true;
                break;
            }
            if (startsWith(line, "##INFO") && headerLineId(line) == "VQSLOD") scores = true;
            // With several VarCal command lines in the header, the last one decides the type.
            if (startsWith(line, "##BrevantoCommandLine.VarCal=")) run = line;
        }
        in.close();
        if (!scores) throw InvalidArgument(what + " was not written by VarCal: its header has no VQSLOD INFO line");
        if (run.empty())
            throw InvalidArgument(what + " was not written by VarCal: its header has no VarCal command line");
        const int32_t runModel = varCalRunModel(run);
        // The types must be equal, not merely overlap: a recalibration of a BOTH run is refused
        // for a SNP model.
        if (runModel != model.var_type)
            throw InvalidArgument(what + " is of a VarCal run of var_type " +
                                  (runModel ? modelName(runModel) : std::string("unknown")) + ", not " + type);
        if (!scored) throw InvalidArgument(what + " holds no scored call: its VarCal run had no data to score");
    }
    const TrancheList tranches = readTranchesFile(model.tranchesPath);
    const std::string what = name() + ": tranches file " + model.tranchesPath;
    for (const auto& tranche : tranches)
        if (tranche->model != model.var_type)
            throw InvalidArgument(what + " holds tranches of the " + modelName(tranche->model) + " model, not " + type);
    // An empty tranche list is accepted when no sensitivity was given, since filtering then rests
    // on the cut-off.
    if (tranches.empty() && model.sensitivityGiven())
        throw InvalidArgument(what + " holds no tranche to apply at a sensitivity");
}

void writeCommandLineHeader(VCFWriter& writer, const std::string& algo, const std::string& commandLine) {
    writeText(*writer.output(), commandLineHeaderText(algo, commandLine));
}

void ApplyVarCal::init() {
    if (context()->mode == MODE_HELP) return;
    if (!inputPath.empty()) inputReader = std::make_unique<VCFCache>(inputPath, GenomeIndex::Param{});
    // The models are loaded before the output is opened, so a model that fails to load throws
    // before outputPath is touched.
    for (const auto& model : models) model->load();
    writer->open(outputPath);
    writer->genomeIndex()->setContigs(contigs);
    // The header covers no position, hence the empty range.
    VCFWriter::RecordScope scope(*writer, 0, 0);
    writeHeader();
}

void ApplyVarCal::writeHeader() {
    IOHandle& out = *writer->output();
    std::map<std::string, std::string> infoLines, filterLines;
    std::vector<std::string> commandLines;
    std::string line;
    for (const auto& model : models) {
        HeaderReader recal(name(), model->recalPath);
        while (recal.next(line) && !startsWith(line, "#CHROM")) {
            // emplace keeps the first line stored under an ID. As the models are read before the
            // input, their INFO and FILTER lines win over input lines of the same ID, and an
            // earlier model wins over a later one.
            if (startsWith(line, "##INFO"))
                infoLines.emplace(headerLineId(line), line);
            else if (startsWith(line, "##BrevantoCommandLine"))
                commandLines.push_back(line);
        }
        recal.close();
        for (const std::string& filter : model->filterLines()) filterLines.emplace(headerLineId(filter), filter);
    }
    bool blockWritten = false, seenCommandLine = false;
    // Writes the recalibration files' command lines followed by this run's. blockWritten makes
    // sure that happens only once.
    const auto writeBlock = [&] {
        for (const std::string& text : commandLines) writeText(out, text);
        writeCommandLineHeader(*writer, name(), commandLine);
        blockWritten = true;
    };
    HeaderReader input(name(), inputPath);
    while (input.next(line)) {
        const bool isCommandLine = line.find("CommandLine.") != std::string::npos;
        // The block goes directly behind the input's first group of command-line lines. For an
        // input with two such lines followed by a contig line, it is written when the contig line
        // is met, before that line is passed on.
        if (!blockWritten && seenCommandLine && !isCommandLine) writeBlock();
        seenCommandLine |= isCommandLine;
        if (startsWith(line, "#CHROM")) {
            // INFO and FILTER lines were held back until now so that they could be merged. They
            // come out sorted by ID, FILTER first, while other lines were already written in input
            // order.
            for (const auto& entry : filterLines) writeText(out, entry.second);
            for (const auto& entry : infoLines) writeText(out, entry.second);
            // Reached with the block still open only when the input had no command-line line at
            // all.
            if (!blockWritten) writeBlock();
            writeText(out, line);
            break;
        }
        if (startsWith(line, "##INFO"))
            infoLines.emplace(headerLineId(line), line);
        else if (startsWith(line, "##FILTER"))
            filterLines.emplace(headerLineId(line), line);
        else
            writeText(out, line);
    }
    input.close();
    if (out.error()) throw RuntimeError(name() + ": " + out.error_text());
}
