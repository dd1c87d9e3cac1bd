/*
 * Turns a fatal signal or an uncaught exception into a report on standard error before the process
 * dies, and describes the system and processor for the run header. The two failure paths meet: the
 * terminate handler prints the exception and calls abort, whose SIGABRT then enters the signal
 * handler if it is installed. The signal path formats by hand into stack buffers, while the
 * terminate path and the processor report run in normal context and may use stdio and strings.
 */
#include "base/CrashHandler.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <cxxabi.h>
#include <execinfo.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <typeinfo>

#include "base/RunExit.h"
#include "base/UnfinishedOutputs.h"

namespace {

const int FATAL_SIGNALS[] = {SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSEGV};
constexpr int MAX_FRAMES = 256;

// Async-signal-safe output: everything below writes into caller-provided
// stack buffers and hands them to write(2).
void writeStderr(const char* data, size_t size) {
    // write may accept only part of the data, so the loop advances past what was taken. An error
    // or a zero result ends it quietly, as a crash report has nowhere else to complain.
    while (size > 0) {
        const ssize_t n = write(STDERR_FILENO, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void writeText(const char* text) {
    writeStderr(text, strlen(text));
}

#if defined(__x86_64__)
// Pairs a printed name with its index into the gregs array of the saved context. Names may have at
// most 6 characters to keep the column of values aligned.
struct RegisterSlot {
    const char* name;
    int index;
};
const RegisterSlot REGISTERS[] = {
    {"rax", REG_RAX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rbx", REG_RBX}, {"rsp", REG_RSP}, {"rbp", REG_RBP},
    {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
    {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15}, {"rip", REG_RIP}, {"rflags", REG_EFL},
};

// One line " %-6s %016lx\n" built by hand.
void writeRegister(const char* name, unsigned long value) {
    static const char HEX[] = "0123456789abcdef";
    // A line takes 1 blank, 6 name columns, 1 blank, 16 digits and a newline, 25 bytes in all, so
    // 32 is enough while names stay short.
    char line[32];
    size_t pos = 0;
    line[pos++] = ' ';
    size_t width = 0;
    for (; name[width]; ++width) line[pos++] = name[width];
    for (; width < 6; ++width) line[pos++] = ' ';
    line[pos++] = ' ';
    // Takes the top four bits first: shifts 60 down to 0 in steps of 4 give 16 digits, leading
    // zeros included.
    for (int shift = 60; shift >= 0; shift -= 4) line[pos++] = HEX[(value >> shift) & 0xf];
    line[pos++] = '\n';
    writeStderr(line, pos);
}
#endif

// Appends printf output to `buffer` within what is left of its `capacity`.
__attribute__((format(printf, 4, 5))) void append(char* buffer, size_t capacity, size_t& used, const char* format,
                                                  ...) {
    // Keeps `used` at or below capacity - 1, so the terminator always fits and further calls on a
    // full buffer do nothing.
    if (used + 1 >= capacity) return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer + used, capacity - used, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote. With capacity 1024, used 1000 and
    // n 50, the sum 1050 is clamped to 1023, the position of the terminator.
    if (n > 0) used = std::min(used + static_cast<size_t>(n), capacity - 1);
}

std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle returns a malloc'd string, hence free as the deleter. A name it can't decode,
    // such as an empty one, comes back unchanged.
    std::unique_ptr<char, decltype(&free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), &free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

void installCrashHandlers() {
    // The first backtrace() loads the unwinder, which would otherwise be loaded
    // (with malloc and locks) inside the signal handler.
    void* frame[1];
    (void)backtrace(frame, 1);

    struct sigaction action {};
    action.sa_sigaction = crashSignalHandler;
    sigemptyset(&action.sa_mask);
    // SA_SIGINFO passes the saved context and si_code to the handler. SA_RESETHAND restores the
    // default action on entry, so the same signal can't start the handler a second time.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    for (int sig : FATAL_SIGNALS) sigaction(sig, &action, nullptr);

    std::set_terminate(uncaughtExceptionHandler);
}

void platformInit() {}

void crashSignalHandler(int signal, siginfo_t* info, void* context) {
    // The handler's own calls may change errno, and the interrupted code could still see it if the
    // handler returns to it.
    const int savedErrno = errno;
    writeText("Registers:\n");
#if defined(__x86_64__)
    if (context) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        for (const RegisterSlot& slot : REGISTERS)
            writeRegister(slot.name, static_cast<unsigned long>(uc->uc_mcontext.gregs[slot.index]));
    }
#else
    (void)context;
#endif
    // Before the backtrace, which is the part that may not come back: a crash
    // leaves no unfinished output that looks complete and no run directory.
    // Buffered output is not flushed: stdio and the interpreter take locks.
    stopChildGroups();
    removeUnfinishedOutputs();
    removeRecordedRunDirectory();
    void* frames[MAX_FRAMES];
    const int count = backtrace(frames, MAX_FRAMES);
    if (count > 0) {
        writeText("Backtrace:\n");
        backtrace_symbols_fd(frames, count, STDERR_FILENO);
    }

    // Sets the default action explicitly, so returning ends the process even if this function was
    // entered without the one-shot flag.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // A fault re-executes the faulting instruction on return and abort() raises
    // again; a signal sent by kill() or raise() would not recur, so send it
    // again (it stays blocked until the handler returns).
    if (info && info->si_code <= 0) raise(signal);
    errno = savedErrno;
}

void uncaughtExceptionHandler() {
    std::exception_ptr current = std::current_exception();
    // std::terminate can also run with no active exception, for instance when a joinable
    // std::thread is destroyed; then there is nothing to print.
    if (!current) abort();
    std::string typeName;
    std::string text;
    // Rethrowing is the way to reach the object behind an exception_ptr. system_error comes before
    // its base std::exception, or its clause would never be chosen.
    try {
        std::rethrow_exception(current);
    } catch (const std::system_error& e) {
        typeName = typeid(e).name();
        text = e.what();
        if (text.empty()) text = e.code().message();
    } catch (const std::exception& e) {
        typeName = typeid(e).name();
        text = e.what();
    } catch (...) {
        // A thrown value outside std::exception, such as an int, has no text, but its type can
        // still be named while this clause is handling it.
        const std::type_info* type = abi::__cxa_current_exception_type();
        typeName = type ? type->name() : "";
    }
    fprintf(stderr, "Uncaught exception \"%s\": %s\n", demangle(typeName.c_str()).c_str(), text.c_str());
    fflush(stderr);
    abort();
}

const char* CpuReport() {
    static char report[1024];
    // The initialiser of a function-local static runs once, and other threads wait for it, so the
    // shared buffer is complete before a caller gets its address.
    static const bool built = [] {
        const size_t capacity = sizeof report;
        size_t used = 0;
        report[0] = '\0';
        struct utsname os {};
        if (uname(&os) == 0) append(report, capacity, used, "os version: %s %s\n", os.sysname, os.release);

#if defined(__x86_64__) || defined(__i386__)
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
        __cpuid(0, eax, ebx, ecx, edx);
        const unsigned int maxStandard = eax;
        char vendor[13];
        // Leaf 0 spells the vendor in the order EBX, EDX, ECX, four characters each, without a
        // terminator.
        memcpy(vendor, &ebx, 4);
        memcpy(vendor + 4, &edx, 4);
        memcpy(vendor + 8, &ecx, 4);
        vendor[12] = '\0';
        append(report, capacity, used, "cpu vendor: %s\n", vendor);
        if (maxStandard != 0) {
            __cpuid(1, eax, ebx, ecx, edx);
            append(report, capacity, used, " signature: %08x\n", eax);
            append(report, capacity, used, "  features: %08x %08x\n", edx, ecx);
            if (maxStandard >= 7) {
                __cpuid_count(7, 0, eax, ebx, ecx, edx);
                append(report, capacity, used, "  extended: %08x %08x\n", ebx, ecx);
            }
        }
        __cpuid(0x80000000, eax, ebx, ecx, edx);
        // Extended leaves have their own maximum, so they are checked apart from the standard ones
        // before being read.
        const unsigned int maxExtended = eax;
        if (maxExtended >= 0x80000001) {
            __cpuid(0x80000001, eax, ebx, ecx, edx);
            append(report, capacity, used, "  amd bits: %08x %08x\n", edx, ecx);
        }
        // The brand line needs 62 bytes at most: 12 for the label, 48 for the text, a newline and
        // the terminator. With less room it is left out, not cut.
        if (maxExtended >= 0x80000004 && capacity - used >= 62) {
            unsigned int brand[12];
            for (unsigned int leaf = 0; leaf < 3; ++leaf)
                __cpuid(0x80000002 + leaf, brand[4 * leaf], brand[4 * leaf + 1], brand[4 * leaf + 2],
                        brand[4 * leaf + 3]);
            char text[49];
            memcpy(text, brand, 48);
            text[48] = '\0';
            append(report, capacity, used, "     brand: %s\n", text);
        }
#endif
        return true;
    }();
    (void)built;
    return report;
}
