// Broken contracts: a programming error (a caller that breaks a function's
// stated precondition, a state the code can never reach), never bad input.
// Bad input throws (base/Exception.h); a broken contract stops the program.
#pragma once

// Writes "internal error: <what> (<file>:<line>)" to standard error and
// aborts. Called only through VARIANT_CHECK.
[[noreturn]] void variantCheckFailed(const char* what, const char* file, int line);

// The one form for contract checks: `cond` is evaluated once, in every build
// type; `what` names the broken contract (a string literal).
#define VARIANT_CHECK(cond, what) \
    (static_cast<bool>(cond) ? static_cast<void>(0) : variantCheckFailed((what), __FILE__, __LINE__))
