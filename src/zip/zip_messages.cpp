// The one table of the zip layer's message texts, looked up by error code.
#include "zip/zip_errors.h"

namespace quarvel {

namespace {

struct MessageEntry {
    std::int32_t code;
    const char* text;
};

// Rows may stand in any order as long as each code appears once, since the lookup scans from the
// top and stops at the first match. The %s and %d of a text must agree in number, type and order
// with what the matching constructor in zip_errors.cpp passes to Format: zeVMSReadFail takes the
// count, then the swap file's name.
constexpr MessageEntry kMessages[] = {
    {zeDuplicateName, "Cannot insert file - duplicates stored name"},
    {zeUserAbort, "Process aborted by user"},
    {zeBadStream, "Invalid Stream"},
    {zeNoArchive, "Archive does not exist - Filename is blank"},
    {zeInvalidZip, "Invalid file - not a PKZip file"},
    {zeUnhandledType, "Unhandled Archive Type"},
    {zeFullPathRequired, "Full Path Required"},
    {zeNoInsertion, "Cannot insert file - no insertion support provided"},
    {zeSpanOverwrite, "Cannot update an existing spanned disk set"},
    {zeTooManyEntries, "Archive too large: more than 65535 entries"},
    {zeTooLarge, "Archive too large: a size or offset passes 4 GB"},
    {zeNameTooLong, "Entry name too long: more than 65535 bytes"},
    {zeUnsafeName, "Entry name \"%s\" is absolute or climbs above the archive's root"},
    {zeVMSOpenSwap, "VMS: Cannot open swap file %s"},
    {zeVMSSeekFail, "VMS: Failed to seek in swap file %s"},
    {zeVMSReadFail, "VMS: Failed to read %d bytes from swap file %s"},
    {zeVMSWriteFail, "VMS: Failed to write %d bytes to swap file %s"},
    {zeVMSInvalidOrigin, "VMS: invalid origin %d, should be 0, 1, 2"},
};

}  // namespace

const char* ZipMessage(std::int32_t code) {
    for (const MessageEntry& entry : kMessages) {
        if (entry.code == code) return entry.text;
    }
    // An empty text rather than a null pointer, so a std::string can be built from the result
    // without a check.
    return "";
}

}  // namespace quarvel
