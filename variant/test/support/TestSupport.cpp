/*
 * Gives tests their scratch folders, file access, shell commands and waits. runCommand() carries
 * the checks for tools, Python modules and VCF files, which judge by its exit status. Failures are
 * told in two ways: the file helpers throw, while haveTool(), havePythonModules() and simSet()
 * record a test failure and return false or "", so the caller has to stop by itself.
 */
#include "support/TestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef VCF_CHECK_SCRIPT
#define VCF_CHECK_SCRIPT "check_vcf.sh"
#endif

namespace testkit {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/varianttest.XXXXXX";
    // mkdtemp replaces the X's in place, so afterwards `pattern` holds the real name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, as a destructor must not
    // throw here.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const {
    return path_ + "/" + name;
}

std::vector<std::string> temporaryOutputs(const std::string& finalPath) {
    const std::filesystem::path path(finalPath);
    // A bare file name has no parent path, so the current directory is searched.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const std::string prefix = "." + path.filename().string() + ".";
    std::vector<std::string> found;
    std::error_code ec;
    // With `ec`, a folder that cannot be opened gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // ".<name>." + six letters or digits + ".tmp"
        if (name.size() == prefix.size() + 10 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    // For an empty file this sets the fail bit of `out`, but str() still returns "".
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path);
}

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    // When no pipe can be opened, the status keeps its default of -1.
    if (!pipe) return result;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    // Output has been read to its end by now, so the command does not lose its reader while
    // writing; pclose waits for it and collects the status.
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool haveTool(const std::string& tool) {
    // The quotes let a path with spaces through; the name itself must hold no single quote.
    if (runCommand("command -v '" + tool + "' >/dev/null 2>&1").status == 0) return true;
    ADD_FAILURE() << tool << " is missing: scripts/setup installs it";
    return false;
}

bool havePythonModules(const std::string& modules) {
    std::string missing;
    std::istringstream names(modules);
    // Each module gets an interpreter of its own, so one failed import does not hide the others
    // and the message lists them all.
    for (std::string module; names >> module;)
        if (runCommand(std::string(PYTHON) + " -c 'import " + module + "' >/dev/null 2>&1").status != 0)
            missing += (missing.empty() ? "" : ", ") + module;
    if (missing.empty()) return true;
    ADD_FAILURE() << PYTHON << " lacks the module(s) " << missing << ": scripts/setup installs them";
    return false;
}

std::string simSet(const std::string& name) {
    std::string key = "SIM_";
    // The cast is needed because toupper is undefined for negative char values.
    for (const char c : name) key += char(toupper(static_cast<unsigned char>(c)));
    key += "_DIR";
    const char* dir = getenv(key.c_str());
    // A folder counts as a finished set only when it holds "stamp"; an empty variable counts as
    // unset.
    if (!dir || !*dir || !pathExists(std::string(dir) + "/stamp")) {
        ADD_FAILURE() << "simulation set " << name << " missing: " << key << " "
                      << (dir && *dir ? std::string("names ") + dir + ", which holds no stamp" : "is not set")
                      << " (its CTest fixture sim_" << name << " makes it)";
        return "";
    }
    return dir;
}

std::string binaryPath(const std::string& name) {
    const char* dir = getenv("VARIANT_TEST_BIN");
    return std::string(dir ? dir : "build/bin") + "/" + name;
}

bool underSanitizer() {
    const char* name = getenv("VARIANT_SANITIZER");
    return name && *name;
}

std::string vcfProblems(const std::string& path) {
    const CommandResult r = runCommand("bash " VCF_CHECK_SCRIPT " '" + path + "' 2>&1");
    // The exit status decides: on 0 any output is dropped.
    return r.status == 0 ? std::string() : r.output;
}

std::string vcfProblemsUnnamed(const std::string& path) {
    std::string text = vcfProblems(path);
    // The search starts over after each replacement, so it ends only for a path that is not itself
    // part of "VCF".
    for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "VCF");
    return text;
}

bool waitFor(const std::function<bool()>& done, int seconds) {
    // The steady clock keeps the deadline unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Catches a condition that came true during the last sleep, and gives one ask when `seconds`
    // is 0.
    return done();
}

void expectRelativelyNear(double expected, double actual, double relative, double absolute) {
    // With relative 0.01, an expected 200 allows a difference of 2; an expected 0 would allow
    // none, so `absolute` takes over.
    EXPECT_NEAR(expected, actual, std::max(std::fabs(expected) * relative, absolute)) << "expected " << expected;
}

}  // namespace testkit
