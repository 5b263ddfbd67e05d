/*
 * Builds the entries of a dry run and writes the whole report as one JSON document. PackRun fills
 * the report as it goes and has it written at the end whether or not the run succeeded, so the
 * writer must cope with a report that stopped at any stage. What was not reached shows as null, an
 * empty array or a key left out.
 */
#include "quarvel/pack_report.h"

#include <cstdio>

#include "package/package_plan.h"
#include "package/texture_names.h"
#include "quarvel/json_reports.h"
#include "quarvel/json_writer.h"
#include "quarvel/pack_options.h"
#include "quarvel/package_reader.h"

namespace quarvel::cli {

// Leaves written false, which keeps the compressed size, method, checksum and time out of the
// JSON.
ReportEntry PlannedEntry(const std::string& name, const std::string& source, std::int64_t size) {
    ReportEntry entry;
    entry.name = name;
    entry.source = source;
    entry.size = size;
    return entry;
}

void WriteJson(const PackOptions& options, const PackReport& report) {
    JsonWriter json;
    json.BeginObject();
    json.Key("schema").Number(kJsonSchema);
    json.Key("command").String(options.command);
    json.Key("dryRun").Bool(options.dryRun);
    json.Key("scene").String(report.scene);
    json.Key("package").StringOrNull(!report.package.empty(), report.package);
    json.Key("installDir").String(report.installDir);
    // Tells a folder that is set to nothing, given as "", from a run that failed before the
    // settings were read, given as null.
    json.Key("textureFolder").StringOrNull(report.textureFolderKnown, report.textureFolder);
    json.Key("status").Number(report.status);
    // Stays 0 in a dry run, and in a run that ended before Build chose its workers.
    if (report.workers > 0) {
        json.Key("workers").Number(report.workers);
    } else {
        json.Key("workers").Null();
    }

    std::int64_t size = 0, compressed = 0;
    json.Key("entries").BeginArray();
    for (const ReportEntry& entry : report.entries) {
        json.BeginObject();
        json.Key("name").String(entry.name);
        json.Key("source").StringOrNull(!entry.source.empty(), entry.source);
        // Left out where there is no source, as for the scene document, since there is no real
        // path to judge.
        if (!entry.source.empty()) json.Key("outside").Bool(entry.outside);
        json.Key("size").Number(entry.size);
        size += entry.size;
        if (entry.written) {
            json.Key("compressedSize").Number(entry.compressedSize);
            json.Key("method").String(entry.method);
            json.Key("crc32").Number(entry.crc);
            json.Key("modified").String(entry.modified);
            compressed += entry.compressedSize;
        }
        json.EndObject();
    }
    json.EndArray();

    json.Key("totals").BeginObject();
    json.Key("entries").Number(static_cast<std::int64_t>(report.entries.size()));
    json.Key("size").Number(size);
    // The package size is -1 until ReadBack has opened the finished package. Two planned entries
    // of 100 and 300 bytes thus give a total size of 400 and no compressed figures, rather than a
    // misleading 0.
    if (report.packageSize >= 0) {
        json.Key("compressedSize").Number(compressed);
        json.Key("savedPercent").Number(SavedPercent(static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(compressed)));
        json.Key("packageSize").Number(report.packageSize);
    }
    json.Key("seconds").Fixed(report.seconds, 3);
    json.EndObject();

    json.Key("missing").BeginArray();
    // Null when the run failed before the plan was made. The report does not own the plan: PackRun
    // does, and must still hold it here.
    if (report.plan != nullptr) {
        // Lists each texture with a problem, also those in a missing folder that PrintProblems
        // sums up in one line.
        for (const TPlannedTexture& texture : report.plan->Textures) {
            if (texture.Problem.empty()) continue;
            json.BeginObject();
            json.Key("material").String(texture.Material);
            json.Key("texture").String(ShowControlCharacters(texture.Name));
            json.Key("path").String(texture.Source);
            json.Key("reason").String(texture.Problem);
            json.EndObject();
        }
    }
    json.EndArray();

    json.Key("warnings").BeginArray();
    for (const std::string& warning : report.warnings) json.String(warning);
    json.EndArray();
    // Set for missing textures as well as for exceptions; null after a run that succeeded.
    json.Key("error").StringOrNull(!report.error.empty(), report.error);
    json.EndObject();
    std::fputs(json.Text().c_str(), stdout);
}

}  // namespace quarvel::cli
