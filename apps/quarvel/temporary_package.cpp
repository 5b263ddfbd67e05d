/*
 * Keeps a new file under a hidden name in the target's folder until Commit renames it over the
 * target. The constructor checks the target, creates the file and registers it; from then on
 * either a successful Commit or the destructor takes it off the register, with committed_ telling
 * the two apart. A failed rename leaves committed_ false, so the destructor still removes the
 * file.
 */
#include "quarvel/temporary_package.h"

#include <filesystem>
#include <system_error>

#include "platform/error.h"
#include "platform/files.h"
#include "quarvel/interrupt.h"

namespace quarvel::cli {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void CannotCreate(const std::string& target, const std::string& reason) {
    if (reason.empty()) throw Error(Format("Cannot create file %s", target.c_str()));
    throw Error(Format("Cannot create file %s", target.c_str()), reason);
}

}  // namespace

void TemporaryPackage::CheckTarget(const std::string& target) {
    std::error_code error;
    if (fs::is_directory(NativePath(target), error))
        CannotCreate(target, std::make_error_code(std::errc::is_a_directory).message());
    if (!fs::is_directory(NativePath(ExtractFilePath(target)), error))
        CannotCreate(target, std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TemporaryPackage::TemporaryPackage(std::string target) : target_(std::move(target)) {
    CheckTarget(target_);
    // A hidden name beside the target, so that the rename stays on one file
    // system and a listing of the folder does not show it.
    std::string prefix = ExtractFileName(target_);
    // A target named report.html gives the prefix ".report.html.".
    prefix.insert(prefix.begin(), '.');
    prefix.push_back('.');
    try {
        fileName_ = CreateTempFile(ExtractFilePath(target_), prefix);
    } catch (const Error& e) {
        CannotCreate(target_, e.Reason());
    }
    RegisterTemporaryFile(fileName_);
}

TemporaryPackage::~TemporaryPackage() {
    if (committed_) return;
    RemoveFile(fileName_);
    UnregisterTemporaryFile(fileName_);
}

std::string TemporaryPackage::ShownAsTarget(std::string message) const {
    // The search goes on behind the inserted name; otherwise a target that contains the temporary
    // name would be replaced again without end.
    for (std::size_t at = 0; (at = message.find(fileName_, at)) != std::string::npos; at += target_.size())
        message.replace(at, fileName_.size(), target_);
    return message;
}

void TemporaryPackage::Commit() {
    std::error_code error;
    const fs::path from = NativePath(fileName_);
    const fs::path to = NativePath(target_);
    const fs::file_status old = fs::status(to, error);
    // Done before the rename, so that the target does not appear with the temporary file's rights.
    // An error here is dropped, as rename sets error anew.
    if (!error && fs::is_regular_file(old)) fs::permissions(from, old.permissions(), error);
    fs::rename(from, to, error);
    if (error) CannotCreate(target_, error.message());
    committed_ = true;
    UnregisterTemporaryFile(fileName_);
}

}  // namespace quarvel::cli
