#include "jobs/ProtectJob.h"

#include <utility>

#include "config/IniFile.h"
#include "platform/fs/PathHelpers.h"
#include "protect/ProtectMediaFile.h"

CProtectJobResult ProtectOneFile(CIniFile& store, const CProtectJob& job) {
    CProtectJobResult result;
    const std::string& name = job.displayName.empty() ? job.inputPath : job.displayName;
    if (job.outputName.empty()) {
        result.m_pathFault = CheckOutputPath(job.outputDir, name, job.suffix);
        if (result.m_pathFault != OutputPathFault::None) {
            result.m_step = ProtectJobStep::OutputPath;
            return result;
        }
        result.m_outputPath = ComposeOutputPath(job.outputDir, name, job.suffix);
    } else {
        result.m_outputPath = NormalizeFolder(job.outputDir) + job.outputName;
    }
    // An empty suffix with the input's own folder, or a link to it, would
    // have the protected copy replace its source.
    if (IsSameFile(job.inputPath, result.m_outputPath)) {
        result.m_step = ProtectJobStep::OutputIsInput;
        return result;
    }

    // Read for every job, so that what the settings dialog stored applies to
    // the next file.
    CLicenceSettings settings;
    if (!ReadLicenceSettings(store, settings, result.m_settingFault)) {
        result.m_step = ProtectJobStep::Settings;
        return result;
    }
    result.m_licenceUrl = ComposeLicenceAcquisitionUrl(settings, job.videoId);

    if (job.beforeProtection) {
        if (CStatus ready = job.beforeProtection(); !ready.Ok()) {
            result.m_step = ProtectJobStep::BeforeProtection;
            result.m_message = std::move(ready.m_detail);
            return result;
        }
    }
    const std::string& written = job.protectionPath != nullptr && !job.protectionPath->empty()
                                     ? *job.protectionPath
                                     : result.m_outputPath;
    result.m_status = ProtectMediaFile(
        job.inputPath.c_str(), written.c_str(), result.m_licenceUrl.c_str(), job.videoId.c_str(),
        job.observer, job.displayName.empty() ? nullptr : job.displayName.c_str());
    return result;
}
