// One run of quarvel pack or check: the scene read through the file-backed
// host, the plan made and checked in full before anything is written, then
// the package written under a temporary name (or, for a dry run, the plan
// printed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "package/package_plan.h"
#include "quarvel/pack_options.h"
#include "quarvel/pack_report.h"

namespace quarvel {
class StandInHost;
class TPackageBuilder;
class TScene;
}  // namespace quarvel

namespace quarvel::cli {

class JobTokens;
class ProgressBar;
class TemporaryPackage;

class PackRun {
public:
    explicit PackRun(const PackOptions& options);
    ~PackRun();
    // The exit status; the report (or the summary) is printed.
    int Run();
    // The scene read, once Run is done (null when none was read).
    std::unique_ptr<TScene> TakeScene() { return std::move(scene_); }

private:
    void Work();
    // Names made absolute; the temporary package created (a dry run checks
    // the target's folder only).
    std::unique_ptr<TemporaryPackage> OpenTarget();
    std::unique_ptr<TScene> ReadScene(StandInHost& host);
    // The plan made and checked; false when a texture cannot be packed (the
    // problems are reported).
    bool PlanAndCheck(TPackageBuilder& builder);
    void DryRun(TScene& scene, StandInHost& host);
    void Write(TPackageBuilder& builder, TemporaryPackage& output);

    void Warn(const std::string& message);
    // A line of --verbose output: on stdout, or on stderr when stdout carries
    // the --json report.
    void Say(const std::string& line);
    void CheckTextureFolder(const std::string& installDir, const std::string& textureFolder);
    void PlanTextures(TPackageBuilder& builder);
    void Build(TPackageBuilder& builder, TemporaryPackage& output);
    void ReadBack();

    const PackOptions& options_;
    std::unique_ptr<JobTokens> tokens_;
    PackReport report_;
    std::unique_ptr<ProgressBar> bar_;
    std::shared_ptr<const TPackagePlan> plan_;
    std::unique_ptr<TScene> scene_;
    std::int64_t answerSize_ = 0;
    std::string depfile_;  // absolute, "" for none
};

}  // namespace quarvel::cli
