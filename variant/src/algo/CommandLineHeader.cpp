/*
 * Formats the record of how a run was started, as a structured VCF header line or as ready text,
 * around the quoted string that algoCommandLine() builds; both forms take the date at the time of
 * the call.
 */
#include "algo/CommandLineHeader.h"

#include <ctime>

#include "algo/DriverContext.h"
#include "base/UrlRedaction.h"
#include "readdata/vcf/VCFHeader.h"

std::string algoCommandLine(const DriverContext& context, int argc, char** argv) {
    std::string text = "\"" + context.commandLine + " --algo";
    for (int i = 0; i < argc; ++i) {
        text += ' ';
        text += argv[i];
    }
    text += '"';
    // Redaction comes last so that it covers the driver options as well as the algo's arguments.
    return redactUrls(text);
}

namespace {

// The current UTC time as "%FT%TZ" in double quotes.
std::string quotedDate() {
    // With a four-digit year, 20 date characters, two quotes and the terminator take 23 of the 32
    // bytes.
    char date[32];
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(date, sizeof date, "\"%FT%TZ\"", &utc);
    return date;
}

}  // namespace

void addCommandLineHeader(VCFHeader& header, const std::string& algo, const std::string& commandLine) {
    const std::string date = quotedDate();
    const std::string kind = "BrevantoCommandLine." + algo;
    const std::string version = std::string("\"") + CALLER_VERSION + "\"";
    header.addLine(kind.c_str(), algo.c_str(), "Version", version.c_str(), "Date", date.c_str(), "CommandLine",
                   commandLine.c_str(), static_cast<const char*>(nullptr));
}

std::string commandLineHeaderText(const std::string& algo, const std::string& commandLine) {
    return "##BrevantoCommandLine." + algo + "=<ID=" + algo + ",Version=\"" + CALLER_VERSION + "\",Date=" + quotedDate() +
           ",CommandLine=" + commandLine + ">\n";
}
