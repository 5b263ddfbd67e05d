// The --json documents of list and verify, and the one every --json command
// writes after a usage error, so that stdout holds one JSON document on every
// path. Their layout is docs/quarvel.schema.json; kJsonSchema is its version,
// written as "schema" first in every document.
#pragma once

#include <string>
#include <vector>

#include "quarvel/commands.h"

namespace quarvel::cli {

struct ListedEntry;

constexpr int kJsonSchema = 1;

// Whether the command line asks for --json (before a "--").
bool AsksForJson(const Arguments& args);

// UsageError, and when args ask for --json the usage document on stdout:
// {"schema", "command", "status": 2, "error"}.
int JsonAwareUsageError(const std::string& message, const std::string& command, const Arguments& args);

// A problem verify found: in an entry (entry "") or in the package as a whole.
struct VerifyProblem {
    std::string entry;
    std::string text;
};

// list --json: the entries (null when the package could not be read) and the
// error. Entry times are given as the package holds them, with no zone: a
// zip entry does not say which zone its time was taken in.
void WriteListJson(const std::string& package, const std::vector<ListedEntry>* entries, int status,
                   const std::string& error);
// verify --json: each entry with whether it is sound, and every problem.
void WriteVerifyJson(const std::string& package, const std::vector<ListedEntry>* entries,
                     const std::vector<VerifyProblem>& problems, int status, const std::string& error);

}  // namespace quarvel::cli
