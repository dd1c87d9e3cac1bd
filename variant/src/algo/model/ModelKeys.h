// The built-in model-file key pair (DER bytes), see ModelKeys.cpp.
#pragma once

#include <cstddef>

extern const unsigned char MODEL_PRIVATE_KEY_DER[];
extern const size_t MODEL_PRIVATE_KEY_DER_SIZE;
extern const unsigned char MODEL_CERTIFICATE_DER[];
extern const size_t MODEL_CERTIFICATE_DER_SIZE;
