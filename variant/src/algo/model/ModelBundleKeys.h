// The keys of the JSON document inside a variant model file: one set of
// names for every writer and reader (the callers' --model option, the model
// algos).
#pragma once

namespace ModelBundleKey {
constexpr const char* MODEL_ID = "model_ID";
constexpr const char* ALGO_NAME = "algo_name";
constexpr const char* ALGO_PARAM = "algo_param";
constexpr const char* SNP_FEATURES = "SNP_features";
constexpr const char* INDEL_FEATURES = "INDEL_features";
constexpr const char* SNP_MODEL = "SNP_model";
constexpr const char* INDEL_MODEL = "INDEL_model";
}  // namespace ModelBundleKey
