/*
 * Turns a package's inputs into a make rule and writes it to disk. PackageInputs gathers the
 * names, DepfileText lays them out with each one passed through MakeQuoted, and WriteDepfile
 * composes the whole text before it opens a file, so a name that cannot be quoted fails with
 * nothing written.
 */
#include "quarvel/depfile.h"

#include "package/package_plan.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/file_stream.h"
#include "quarvel/temporary_package.h"

namespace quarvel::cli {

std::string MakeQuoted(const std::string& name) {
    std::string quoted;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '\n' || c == '\r')
            throw Error(Format("The file name \"%s\" holds a line break and cannot go into a dependency file",
                               name.c_str()));
        if (c == ' ' || c == '\t') {
            // Backslashes before a blank would escape it: each is doubled.
            for (std::size_t k = i; k > 0 && name[k - 1] == '\\'; --k) quoted.push_back('\\');
            quoted.push_back('\\');
        } else if (c == '#' || c == ':' || c == '%') {
            quoted.push_back('\\');
        } else if (c == '$') {
            // Make expands '$' and reads "$$" as one plain dollar sign.
            quoted.push_back('$');
        }
        quoted.push_back(c);
    }
    // A backslash at the end would join the next word or line.
    if (!quoted.empty() && quoted.back() == '\\') quoted.push_back('\\');
    return quoted;
}

std::string DepfileText(const std::string& target, const std::vector<std::string>& prerequisites) {
    std::string text = MakeQuoted(target) + ":";
    // Backslash and newline continue the rule, so target p with input a gives "p: \", then " a".
    for (const std::string& name : prerequisites) text += " \\\n " + MakeQuoted(name);
    text += "\n";
    for (const std::string& name : prerequisites) text += "\n" + MakeQuoted(name) + ":\n";
    return text;
}

std::vector<std::string> PackageInputs(const std::string& sceneFile, const std::string& settingsFile,
                                       const TPackagePlan& plan) {
    std::vector<std::string> inputs = {sceneFile};
    // An empty rule for a file that does not exist would remake the package
    // on every run.
    if (FileExists(settingsFile)) inputs.push_back(settingsFile);
    for (const TPlannedTexture& texture : plan.Textures) inputs.push_back(texture.Source);
    return inputs;
}

void WriteDepfile(const std::string& fileName, const std::string& target,
                  const std::vector<std::string>& prerequisites) {
    const std::string text = DepfileText(target, prerequisites);
    TemporaryPackage file(fileName);
    try {
        FileStream stream(file.FileName(), FileMode::OpenWrite, ShareMode::Exclusive);
        stream.WriteBuffer(text.data(), text.size());
    } catch (const Error& e) {
        // The message names the file asked for, not the temporary one, and keeps the system's
        // reason.
        throw Error(Format("Cannot write file %s", fileName.c_str()), e.Reason());
    }
    // The stream went out of scope with the try block, so the file is closed before it takes its
    // final name.
    file.Commit();
}

}  // namespace quarvel::cli
