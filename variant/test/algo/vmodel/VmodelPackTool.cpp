// vmodel_pack: a test tool that writes a variant model file from a
// parameter file (JSON: model_ID, algo_name, algo_param, optionally the
// feature lists and SNP_model and INDEL_model naming model text files), the
// way the model trainer packages one.
//
//   vmodel_pack PARAM.json OUTPUT.model
//   vmodel_pack --text JSON_TEXT_FILE OUTPUT.model
//   vmodel_pack --json MODEL
//
// The second form seals the file's text as it is (a broken document for the
// readers' tests); the third prints a model file's JSON document on
// standard output. Exit status 1 with the message on any error.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "algo/model/ModelEnvelope.h"
#include "algo/vmodel/apply/ModelBundle.h"

namespace {

const char* const USAGE = "Usage: vmodel_pack [--text] PARAM.json OUTPUT.model | --json MODEL\n";

int sealText(const char* textPath, const char* outputPath) {
    std::ifstream in(textPath, std::ios::binary);
    if (!in) {
        fprintf(stderr, "vmodel_pack: cannot read %s\n", textPath);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return writeModelEnvelope(outputPath, modelHeaderText(), text) ? 0 : 1;
}

int printJson(const char* modelPath) {
    std::string header, json;
    if (!readModelEnvelope(modelPath, header, json)) return 1;
    fwrite(json.data(), 1, json.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--text") == 0) return sealText(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "--json") == 0) return printJson(argv[2]);
    if (argc != 3) {
        fputs(USAGE, stderr);
        return 1;
    }
    try {
        packageModel("vmodel_pack", argv[1], argv[2]);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
