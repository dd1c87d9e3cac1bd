#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <system_error>

#include "base/CrashHandler.h"
#include "base/Exception.h"

namespace {

// The register block: 18 lines " %-6s %016lx" in this order.
std::string registersPattern() {
    const char* names[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi", "r8",
                           "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip", "rflags"};
    std::string pattern = "Registers:\n";
    for (const char* name : names) {
        std::string padded = name;
        padded.resize(6, ' ');
        pattern += " " + padded + " [0-9a-f]{16}\n";
    }
    return pattern;
}

// A store through null, the fault the handler is to report: UBSan would stop
// the process at the store, before the signal.
__attribute__((no_sanitize("undefined"))) void storeThroughNull() {
    volatile int* volatile address = nullptr;
    *address = 1;
}

class CrashHandlerDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CrashHandlerDeathTest, SegfaultPrintsRegistersAndBacktraceThenDiesBySignal) {
    EXPECT_EXIT(
        {
            installCrashHandlers();
            platformInit();
            storeThroughNull();
        },
        testing::KilledBySignal(SIGSEGV), registersPattern() + "Backtrace:\n.*base_test");
}

TEST_F(CrashHandlerDeathTest, SignalsRaisedWithoutFaultStillEndTheProcess) {
    EXPECT_EXIT(
        {
            installCrashHandlers();
            abort();
        },
        testing::KilledBySignal(SIGABRT), "Registers:\n.*Backtrace:\n");
    EXPECT_EXIT(
        {
            installCrashHandlers();
            raise(SIGBUS);
        },
        testing::KilledBySignal(SIGBUS), "Registers:\n");
}

struct QuietSystemError : std::system_error {
    using std::system_error::system_error;
    const char* what() const noexcept override { return ""; }
};

// Throws inside a handler-less context the way an escaping exception reaches
// the terminate handler.
[[noreturn]] void terminateWith(const std::function<void()>& thrower) {
    installCrashHandlers();
    try {
        thrower();
    } catch (...) {
        std::terminate();
    }
    abort();
}

TEST_F(CrashHandlerDeathTest, UncaughtExceptionPrintsTypeAndTextThenAborts) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        const char* pattern;
    };
    const Case cases[] = {
        {"RuntimeError", [] { throw RuntimeError("Error: disk on fire"); },
         "Uncaught exception \"RuntimeError\": Error: disk on fire\n"},
        {"system_error with empty what()",
         [] { throw QuietSystemError(std::make_error_code(std::errc::no_such_file_or_directory)); },
         "Uncaught exception \"[^\"]*QuietSystemError\": No such file or directory\n"},
        {"system_error", [] { throw std::system_error(EACCES, std::generic_category(), "open x"); },
         "Uncaught exception \"std::system_error\": open x: Permission denied\n"},
        {"non-standard", [] { throw 42; }, "Uncaught exception \"int\": \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(terminateWith(c.thrower), testing::KilledBySignal(SIGABRT),
                    std::string(c.pattern) + "Registers:\n");
    }
}

TEST(CpuReport, BuiltOnceWithOsAndVendorLines) {
    const char* first = CpuReport();
    const std::string text = first;
    EXPECT_EQ(CpuReport(), first);
    EXPECT_EQ(std::string(CpuReport()), text);
    EXPECT_EQ(text.rfind("os version: ", 0), 0u) << text;
    EXPECT_NE(text.find("\ncpu vendor: "), std::string::npos) << text;
    EXPECT_LT(text.size(), 1024u);
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace
