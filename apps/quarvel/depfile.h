// A dependency file for make, laid out as compilers write theirs with
// -MD -MP: the target, a colon and every file it was made from, then an empty
// rule for each of those files, so that make does not stop at a file that
// was deleted ("No rule to make target") but runs the rule that then says
// what went missing. Make reads it back with "-include".
#pragma once

#include <string>
#include <vector>

namespace quarvel {
class TPackagePlan;
}

namespace quarvel::cli {

// name as make reads it in a rule: a blank, '#', ':', '%' and '\' before a
// blank get a backslash, '$' is doubled. A name holding a line break cannot be
// written (Error).
std::string MakeQuoted(const std::string& name);

// The text of the file: "TARGET: A B \" lines, then "A:" for each.
std::string DepfileText(const std::string& target, const std::vector<std::string>& prerequisites);

// The files a package is made from, for its dependency file: the scene, the
// host's settings file when there is one, and every texture the plan names
// (those missing too, so that their return triggers the next run).
std::vector<std::string> PackageInputs(const std::string& sceneFile, const std::string& settingsFile,
                                       const TPackagePlan& plan);

// Writes the text to fileName under a temporary name beside it and renames it
// over fileName, so that make never reads half a file.
void WriteDepfile(const std::string& fileName, const std::string& target,
                  const std::vector<std::string>& prerequisites);

}  // namespace quarvel::cli
