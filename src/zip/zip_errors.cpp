/*
 * Fixes each exception's code and text at construction: the text comes from ZipMessage, with names
 * and numbers filled in by Format, and passes through EArchiveException to Error along with any
 * system reason.
 */
#include "zip/zip_errors.h"

namespace quarvel {

// Takes the table text unformatted, so a code whose message has placeholders needs the constructor
// below.
EArchiveException::EArchiveException(std::int32_t code) : Error(ZipMessage(code)), code_(code) {}

EArchiveException::EArchiveException(std::int32_t code, const std::string& message, std::string reason)
    : Error(message, std::move(reason)), code_(code) {}

// The std::string wrapper is needed because two C strings cannot be joined with +.
EBadStream::EBadStream(const std::string& innerMessage)
    : EArchiveException(zeBadStream, std::string(ZipMessage(zeBadStream)) + "\r\n" + innerMessage) {}

// An inner "Read failed" with reason "disk full" ends the message as "Read failed: disk full"; an
// empty reason adds no colon.
EBadStream::EBadStream(const Error& inner)
    : EArchiveException(zeBadStream,
                        std::string(ZipMessage(zeBadStream)) + "\r\n" + inner.what() +
                            (inner.Reason().empty() ? std::string() : ": " + inner.Reason()),
                        inner.Reason()) {}

EZipUnsafeName::EZipUnsafeName(const std::string& storedName)
    : EZipException(zeUnsafeName, Format(ZipMessage(zeUnsafeName), storedName.c_str())) {}

EVMSErrorOpenSwap::EVMSErrorOpenSwap(const std::string& swapName, std::string reason)
    : EZipException(zeVMSOpenSwap, Format(ZipMessage(zeVMSOpenSwap), swapName.c_str()), std::move(reason)) {}

EVMSSeekFail::EVMSSeekFail(const std::string& swapName, std::string reason)
    : EZipException(zeVMSSeekFail, Format(ZipMessage(zeVMSSeekFail), swapName.c_str()), std::move(reason)) {}

// Count comes before the name, an order the placeholders in the table's text must match.
EVMSReadFail::EVMSReadFail(std::int32_t count, const std::string& swapName, std::string reason)
    : EZipException(zeVMSReadFail, Format(ZipMessage(zeVMSReadFail), static_cast<int>(count), swapName.c_str()),
                    std::move(reason)) {}

EVMSWriteFail::EVMSWriteFail(std::int32_t count, const std::string& swapName, std::string reason)
    : EZipException(zeVMSWriteFail, Format(ZipMessage(zeVMSWriteFail), static_cast<int>(count), swapName.c_str()),
                    std::move(reason)) {}

EVMSInvalidOrigin::EVMSInvalidOrigin(std::int32_t origin)
    : EZipException(zeVMSInvalidOrigin, Format(ZipMessage(zeVMSInvalidOrigin), static_cast<int>(origin))) {}

}  // namespace quarvel
