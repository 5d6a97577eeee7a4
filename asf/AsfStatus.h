#pragma once
// The codes of the ASF code's statuses. Every fallible ASF operation returns
// a CAsfStatus (platform/text/Status.h) whose detail names, in plain words,
// what is wrong and where (object, packet index, field). The first failure
// wins and is passed up unchanged. Nothing in the ASF module throws.

#include "platform/text/Status.h"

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

// A status of the ASF code: its code and a detail that names the object,
// packet index or field concerned.
using CAsfStatus = TStatus<EAsfCode>;

// The code's name as text ("Truncated").
const char* AsfCodeName(EAsfCode code);
