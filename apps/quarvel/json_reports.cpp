/*
 * Builds the JSON documents of list and verify, and the one for a usage error, in memory and
 * prints each in one go. Begin opens the object with the fields common to all, the caller adds its
 * own members, and End adds the error, closes the object and writes the text to stdout. Nothing
 * reaches stdout before End, so each document must pass through it exactly once.
 */
#include "quarvel/json_reports.h"

#include <cstdio>
#include <set>

#include "quarvel/entry_time.h"
#include "quarvel/json_writer.h"
#include "quarvel/package_reader.h"

namespace quarvel::cli {

namespace {

void Begin(JsonWriter& json, const std::string& command, int status) {
    json.BeginObject();
    json.Key("schema").Number(kJsonSchema);
    json.Key("command").String(command);
    json.Key("status").Number(status);
}

void End(JsonWriter& json, const std::string& error) {
    // An empty error text stands for success and is written as null, so the member is present in
    // every document.
    json.Key("error").StringOrNull(!error.empty(), error);
    json.EndObject();
    std::fputs(json.Text().c_str(), stdout);
    std::fflush(stdout);
}

void EntryFields(JsonWriter& json, const ListedEntry& entry) {
    json.Key("name").String(entry.name);
    json.Key("size").Number(entry.size);
    json.Key("compressedSize").Number(entry.compressedSize);
    // Methods 0 and 8 get fixed words here; the others fall back to the name the text listing
    // shows.
    json.Key("method").String(entry.method == 0 ? "stored" : entry.method == 8 ? "deflated" : MethodName(entry));
    json.Key("crc32").Number(entry.crc);
    json.Key("modified").String(EntryTimestamp(entry.dosDate, entry.dosTime, EntryZone::Unknown));
}

}  // namespace

bool AsksForJson(const Arguments& args) {
    // Scans the raw arguments, since it is also needed when parsing them has failed. Only the
    // exact word counts, and one after "--" is an operand.
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        if (arg == "--json") return true;
    }
    return false;
}

int JsonAwareUsageError(const std::string& message, const std::string& command, const Arguments& args) {
    // The message goes to stderr in either case; the document repeats its text and carries the
    // same status that is returned.
    const int status = UsageError(message, command);
    if (!AsksForJson(args)) return status;
    JsonWriter json;
    Begin(json, command, status);
    End(json, message);
    return status;
}

void WriteListJson(const std::string& package, const std::vector<ListedEntry>* entries, int status,
                   const std::string& error) {
    JsonWriter json;
    Begin(json, "list", status);
    json.Key("package").String(package);
    json.Key("entries");
    // Null tells an unreadable package from an empty one, which gives []. WriteVerifyJson writes
    // [] for both.
    if (entries == nullptr) {
        json.Null();
    } else {
        json.BeginArray();
        for (const ListedEntry& entry : *entries) {
            json.BeginObject();
            EntryFields(json, entry);
            json.EndObject();
        }
        json.EndArray();
    }
    End(json, error);
}

void WriteVerifyJson(const std::string& package, const std::vector<ListedEntry>* entries,
                     const std::vector<VerifyProblem>& problems, int status, const std::string& error) {
    std::set<std::string> damaged;
    // Problems of the package as a whole add an empty name, which leaves the named entries sound.
    // Entries are matched by name, so two with the same name share one verdict.
    for (const VerifyProblem& problem : problems) damaged.insert(problem.entry);
    JsonWriter json;
    Begin(json, "verify", status);
    json.Key("package").String(package);
    json.Key("entries").BeginArray();
    if (entries != nullptr) {
        for (const ListedEntry& entry : *entries) {
            json.BeginObject();
            EntryFields(json, entry);
            json.Key("sound").Bool(damaged.count(entry.name) == 0);
            json.EndObject();
        }
    }
    json.EndArray();
    json.Key("problems").BeginArray();
    for (const VerifyProblem& problem : problems) {
        json.BeginObject();
        json.Key("entry").StringOrNull(!problem.entry.empty(), problem.entry);
        json.Key("problem").String(problem.text);
        json.EndObject();
    }
    json.EndArray();
    End(json, error);
}

}  // namespace quarvel::cli
