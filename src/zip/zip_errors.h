// Errors of the zip archive writer. Every class carries a numeric code and takes
// its text from one table (ZipMessage), so a message never drifts from its code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace quarvel {

// Codes of the zip layer. The numbers are part of the item-failure notification
// and of Code(); keep them stable.
enum TZipErrorCode : std::int32_t {
    zeDuplicateName = 7,     // reported through the item-failure notification only
    zeUserAbort = 9,
    zeBadStream = 21,
    zeNoArchive = 27,
    zeInvalidZip = 28,
    zeUnhandledType = 35,
    zeFullPathRequired = 36,
    zeNoInsertion = 37,
    zeSpanOverwrite = 38,
    zeTooManyEntries = 39,
    zeTooLarge = 40,
    zeNameTooLong = 41,
    zeUnsafeName = 42,
    zeVMSOpenSwap = 202,
    zeVMSSeekFail = 203,
    zeVMSReadFail = 204,
    zeVMSWriteFail = 205,
    zeVMSInvalidOrigin = 206,
};

// The message text of a code (a printf-like format for the codes whose message
// names something: a swap file, an entry, an origin); "" for an unknown code.
const char* ZipMessage(std::int32_t code);

class EArchiveException : public Error {
public:
    explicit EArchiveException(std::int32_t code);
    EArchiveException(std::int32_t code, const std::string& message, std::string reason = std::string());
    std::int32_t Code() const { return code_; }

private:
    std::int32_t code_;
};

// "Invalid Stream", CR LF, then the message of the error it wraps and, after
// ": ", that error's reason, which it carries on as its own.
class EBadStream : public EArchiveException {
public:
    explicit EBadStream(const std::string& innerMessage);
    explicit EBadStream(const Error& inner);
};

class ENoArchive : public EArchiveException {
public:
    ENoArchive() : EArchiveException(zeNoArchive) {}
};

class EUserAbort : public EArchiveException {
public:
    EUserAbort() : EArchiveException(zeUserAbort) {}
};

class EUnhandledType : public EArchiveException {
public:
    EUnhandledType() : EArchiveException(zeUnhandledType) {}
};

class EZipException : public EArchiveException {
public:
    using EArchiveException::EArchiveException;
};

class EZipInvalid : public EZipException {
public:
    EZipInvalid() : EZipException(zeInvalidZip) {}
};

class EZipNoInsertion : public EZipException {
public:
    EZipNoInsertion() : EZipException(zeNoInsertion) {}
};

class EZipSpanOverwrite : public EZipException {
public:
    EZipSpanOverwrite() : EZipException(zeSpanOverwrite) {}
};

// A stored name that is absolute, has a drive or climbs above the archive's root.
class EZipUnsafeName : public EZipException {
public:
    explicit EZipUnsafeName(const std::string& storedName);
};

// Errors of the paged temporary store and its swap file. The message is the
// table's text; the system's reason, when a system call failed, rides apart
// in Reason().
class EVMSErrorOpenSwap : public EZipException {
public:
    explicit EVMSErrorOpenSwap(const std::string& swapName, std::string reason = std::string());
};

class EVMSSeekFail : public EZipException {
public:
    explicit EVMSSeekFail(const std::string& swapName, std::string reason = std::string());
};

class EVMSReadFail : public EZipException {
public:
    EVMSReadFail(std::int32_t count, const std::string& swapName, std::string reason = std::string());
};

class EVMSWriteFail : public EZipException {
public:
    EVMSWriteFail(std::int32_t count, const std::string& swapName, std::string reason = std::string());
};

class EVMSInvalidOrigin : public EZipException {
public:
    explicit EVMSInvalidOrigin(std::int32_t origin);
};

}  // namespace quarvel
