// vmodel_pack: a test tool that writes a variant model file from a
// parameter file (JSON: model_ID, algo_name, algo_param, optionally the
// feature lists and SNP_model and INDEL_model naming model text files), the
// way the model trainer packages one.
//
//   vmodel_pack PARAM.json OUTPUT.model
//
// Exit status 1 with the message on any error.
#include <cstdio>
#include <exception>

#include "algo/vmodel/ModelBundle.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("Usage: vmodel_pack PARAM.json OUTPUT.model\n", stderr);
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
