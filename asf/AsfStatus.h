#pragma once
// CAsfStatus: the result of every fallible ASF operation, passed up as a
// value. A failure carries a code, the name of the field or object that is
// wrong, and a message in plain words naming what is wrong and where
// (object, packet index, field). The first failure wins and is passed up
// unchanged. Nothing in the ASF module throws.

#include <string>
#include <utility>

// What kind of failure a status reports.
enum class EAsfCode {
    Ok,
    NotAsf,            // the input does not start with an ASF Header Object
    Truncated,         // the input ends before the structure it declares
    Corrupt,           // a field holds a value the container does not allow
    Unsupported,       // valid, but beyond what this reader handles (e.g. variable-size packets)
    AlreadyProtected,  // the input already carries encryption objects or flags
    ReadFailed,        // the input could not be read
    WriteFailed,       // the output could not be written
    DiskFull,          // the output's file system has no room left
    Cancelled,         // the caller asked to stop
    InvalidArgument,   // the caller passed something unusable
    TransformFailed,   // the payload callback reported a failure
};

class [[nodiscard]] CAsfStatus {
public:
    // Success.
    CAsfStatus() = default;

    // A failure with its code, message and the field or object concerned.
    CAsfStatus(EAsfCode code, std::string message, std::string field = {})
        : m_code(code), m_message(std::move(message)), m_field(std::move(field)) {}

    // Whether the operation succeeded.
    bool IsOk() const noexcept { return m_code == EAsfCode::Ok; }

    // What kind of failure (Ok on success).
    EAsfCode Code() const noexcept { return m_code; }

    // The plain-words message; empty on success.
    const std::string& Message() const noexcept { return m_message; }

    // The field or object the failure concerns ("packet length",
    // "Stream Properties Object"); may be empty.
    const std::string& Field() const noexcept { return m_field; }

private:
    EAsfCode m_code = EAsfCode::Ok;
    std::string m_message;
    std::string m_field;
};

// The code's name as text ("Truncated").
const char* AsfCodeName(EAsfCode code);

// Returns the status from the enclosing function if it is a failure.
#define ASF_RETURN_IF_FAILED(expr)      \
    do {                                \
        CAsfStatus asfStatus_ = (expr); \
        if (!asfStatus_.IsOk()) {       \
            return asfStatus_;          \
        }                               \
    } while (false)
