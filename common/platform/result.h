// What went wrong, kept together with its cause, and the results that carry it.
//
// A step that can fail returns a Status (nothing to hand back) or a Result<T> (a value on
// success). On failure both hold a Failure: what failed in words, the file, archive entry or
// address concerned, and the cause the system gave (errno, the HTTP status, the HTTP library's
// text). Failure::Text() turns it into one technical line for the log and a dialog's details;
// FailureSentence() (failure_sentence.h) into the sentence shown to the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

enum class FailureKind {
    Network,  // no answer, or a transfer that broke off (curlText; httpStatus once a head arrived)
    Http,     // an answer with a status that is not accepted (httpStatus)
    Disk,     // a file system call (path, error)
    Archive,  // the update package (path is the entry name, or the package file)
    Data,     // content that cannot be used: an unreadable answer, a file too large, ...
    Signature,  // an update package whose signature is missing or not valid for the update key
};

// What a failure means for the user where its kind alone does not say it (FailureSentence).
enum class FailureReason {
    General,               // the kind says it
    LinkInFolder,          // a symbolic link where the updater writes
    PackageManagedFolder,  // a program folder the package manager installed
};

struct Failure {
    FailureKind kind = FailureKind::Data;
    FailureReason reason = FailureReason::General;
    std::string text;              // what failed, e.g. "cannot write the package file"
    std::string path;              // the file, archive entry or address concerned; may be empty
    int error = 0;                 // errno of the failed system call; 0 when there was none
    long httpStatus = 0;           // status of the response; 0 when no response head arrived
    std::string curlText;          // the HTTP library's description of the failure; may be empty
    std::uint64_t bytesShort = 0;  // Disk: the free space still missing; 0 when not known

    // One line: the text, the path in parentheses, then the HTTP status, the system's text for
    // `error` and the HTTP library's text, each where present:
    //   "cannot write the package file (./download/a.zip): No space left on device"
    std::string Text() const;

    // A failed system call on `path` with its errno.
    static Failure Disk(std::string text, std::string path, int error);
    // A failure without a system cause.
    static Failure Of(FailureKind kind, std::string text, std::string path = {});
};

// Success, or the failure that stopped a step. Tests as true on success.
class Status {
public:
    Status() = default;  // success
    // Implicit, so that a step can `return Failure::Disk(...)`.
    Status(Failure failure) : m_failure(std::move(failure)) {}

    explicit operator bool() const { return !m_failure.has_value(); }
    bool Ok() const { return !m_failure.has_value(); }
    // The failure; only when !Ok().
    const Failure& Error() const { return *m_failure; }

private:
    std::optional<Failure> m_failure;
};

// A value, or the failure that kept a step from making it. Tests as true when it holds a value.
template <class T>
class Result {
public:
    // Implicit, so that a step can return either a value or a failure.
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_value(std::in_place_index<1>, std::move(failure)) {}

    explicit operator bool() const { return m_value.index() == 0; }
    bool Ok() const { return m_value.index() == 0; }

    // The value; only when Ok().
    T& Value() { return std::get<0>(m_value); }
    const T& Value() const { return std::get<0>(m_value); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }
    T& operator*() { return Value(); }
    const T& operator*() const { return Value(); }

    // The failure; only when !Ok().
    const Failure& Error() const { return std::get<1>(m_value); }
    // Success or the failure, without the value.
    Status AsStatus() const { return Ok() ? Status() : Status(Error()); }

private:
    std::variant<T, Failure> m_value;
};

}  // namespace platform
