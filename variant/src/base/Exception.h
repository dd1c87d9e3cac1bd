// The program's exception classes: the message text is the whole payload.
// RuntimeError marks I/O and data faults, InvalidArgument bad options and
// inputs; code that handles failures catches Exception. OpenFailure, a
// RuntimeError, marks a file that cannot be opened as what it should be (a
// missing file or index, a file of another kind): the driver ends a run
// that meets one before its traversal with the status of opening faults.
// ExitRequest is no fault: an algo's finish throws it once its outputs are
// closed and complete, to end the run with its own status (the later algos
// still finish and the outputs move into place).
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(const char* message) : message_(message ? message : "") {}
    explicit Exception(std::string message) : message_(std::move(message)) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class RuntimeError : public Exception {
public:
    using Exception::Exception;
};

class InvalidArgument : public Exception {
public:
    using Exception::Exception;
};

class OpenFailure : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

class ExitRequest : public Exception {
public:
    explicit ExitRequest(int status) : Exception("exit request"), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};
