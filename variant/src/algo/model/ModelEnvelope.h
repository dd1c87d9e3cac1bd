// Model files: '#' header lines, then a base64 body of sealed bytes (an
// RSA-wrapped AES-128 session key, the IV and the AES-128-CBC ciphertext of
// the zlib-deflated JSON document). The key pair is the program's own
// (ModelKeys.cpp); BREVANTO_MODEL_KEY (private key file, PEM or DER) replaces
// it for reading and BREVANTO_MODEL_CERT (certificate or public key file,
// PEM or DER) for writing. The envelope only obscures: nothing checks the
// integrity of a file, and anyone holding the program can open and make one.
#pragma once

#include <string>

// Reads a model file: the header lines verbatim and the decoded JSON text.
// False after printing the reason to standard error ("Failed to open model
// file ...", "Failed to read model file ...", "Failed to decode model data").
bool readModelEnvelope(const std::string& path, std::string& headerText, std::string& jsonText);
// Writes a model file: the header text (a newline added when it lacks one),
// then the sealed JSON in base64. False after printing the reason ("Failed
// to encode model data", "Failed to create model file ...", "Failed to write
// to model file ..."); a partly written file is removed.
bool writeModelEnvelope(const std::string& path, const std::string& headerText, const std::string& jsonText);
