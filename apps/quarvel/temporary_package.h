// A package written under a temporary name in its target's folder and renamed
// over the target only once it is complete: until then an existing package of
// that name stays as it was, and on every other path (a failure, an
// interruption) the temporary file is removed.
#pragma once

#include <string>

namespace quarvel::cli {

class TemporaryPackage {
public:
    // Creates the temporary file now, so that a target folder that is
    // missing or cannot be written fails before any work: "Cannot create file
    // TARGET" with the system's reason. A target that is a folder fails the
    // same way.
    explicit TemporaryPackage(std::string target);
    // The failures of the constructor that need no file created: a target
    // that is a folder, a folder that does not exist.
    static void CheckTarget(const std::string& target);
    // Removes the temporary file unless it was committed.
    ~TemporaryPackage();
    TemporaryPackage(const TemporaryPackage&) = delete;
    TemporaryPackage& operator=(const TemporaryPackage&) = delete;

    const std::string& FileName() const { return fileName_; }
    const std::string& Target() const { return target_; }

    // message with the temporary file's name shown as the target's: the zip
    // layer's messages name the file it writes, which the user never named.
    std::string ShownAsTarget(std::string message) const;

    // Renames the temporary file over the target, which keeps the access
    // rights of the file it replaces.
    void Commit();

private:
    std::string target_;
    std::string fileName_;
    bool committed_ = false;
};

}  // namespace quarvel::cli
