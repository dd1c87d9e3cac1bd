// The command-line line of the VCF files algos write: kind
// "BrevantoCommandLine.<algo>", ID the algo name, and the Version, Date
// (UTC, "%FT%TZ") and CommandLine attributes, each value in double quotes.
#pragma once

#include <string>

class VCFHeader;
struct DriverContext;

// The version text written into the command-line lines.
constexpr const char* CALLER_VERSION = "brevanto-genomics-202010.04";

// The CommandLine value of the algo segment argv[0..argc): a double quote,
// the driver command line, " --algo", a blank and each argument, a closing
// double quote; URLs redacted.
std::string algoCommandLine(const DriverContext& context, int argc, char** argv);

// Adds (or replaces) the command-line line of `algo` with `commandLine`
// (already quoted) and the current date.
void addCommandLineHeader(VCFHeader& header, const std::string& algo, const std::string& commandLine);

// The same line as text, with its newline, for a header written as text:
// "##BrevantoCommandLine.<algo>=<ID=<algo>,Version=...,Date=...,CommandLine=...>".
std::string commandLineHeaderText(const std::string& algo, const std::string& commandLine);
