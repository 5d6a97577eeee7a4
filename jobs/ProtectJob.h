#pragma once
// ProtectOneFile: one protection job, as the single-file dialog, the command
// line's protect and the watch mode run it. It checks where the copy goes,
// reads the licence settings by the settings dialog's rules, composes the
// licence-acquisition URL and the output path, and runs the protection
// routine. Callers word what went wrong for their users; the job says which
// step stopped it and why. No Qt; safe from any thread.

#include <functional>
#include <string>

#include "config/LicenceSettings.h"
#include "jobs/JobRules.h"
#include "platform/com/HResult.h"
#include "platform/text/Status.h"
#include "rights/api/ProtectObserver.h"

class CIniFile;

// One file to protect. Texts are narrow, in the ANSI code page.
struct CProtectJob {
    std::string inputPath;    // the file the protection reads
    std::string displayName;  // the input as messages name it; empty: inputPath
    std::string outputDir;    // the folder of the copy
    std::string suffix;       // joined to the input's base name
    // The copy's file name as it is, in place of the input's base name, the
    // suffix and its extension (the watch mode keeps each name byte for byte).
    std::string outputName;
    std::string videoId;                         // the content ID and key ID, and the URL's "id"
    const CProtectObserver* observer = nullptr;  // progress and cancel; may be null
    // Called after the settings were read and before the protection, e.g.
    // to make the output folder; a failure stops the job with its detail.
    std::function<CStatus()> beforeProtection;
    // When not null and set (by beforeProtection, say), the path the
    // protection writes the copy to in place of the composed output path:
    // PathThroughFolder of a folder opened and checked, which the copy then
    // cannot miss. The result and the messages still name the composed path.
    const std::string* protectionPath = nullptr;
};

// The step at which a job stopped.
enum class ProtectJobStep {
    Done,              // the protection ran; its status is in m_status
    OutputPath,        // CheckOutputPath refused the path (m_pathFault)
    OutputIsInput,     // the output path names the input file
    Settings,          // a licence setting breaks its rule (m_settingFault)
    BeforeProtection,  // the job's beforeProtection refused (m_message)
};

// What a job did.
struct CProtectJobResult {
    ProtectJobStep m_step = ProtectJobStep::Done;
    OutputPathFault m_pathFault = OutputPathFault::None;
    CLicenceSettingFault m_settingFault;
    std::string m_message;     // beforeProtection's message
    std::string m_outputPath;  // composed once the path was accepted
    std::string m_licenceUrl;  // composed once the settings were read
    // The routine's status: S_OK once the copy is complete; E_FAIL after a
    // failure it has reported ("COM Exception: ..." and the box).
    HRESULT m_status = E_FAIL;

    // Whether the protection ran and wrote the copy.
    [[nodiscard]] bool Succeeded() const {
        return m_step == ProtectJobStep::Done && m_status == S_OK;
    }
};

// Runs job with the licence settings of store, in this order: the output
// path is composed (job.outputDir with job.outputName, or with the base name
// of the input's display name, job.suffix and its extension, after
// CheckOutputPath) and refused when it names the input file; the licence
// settings are read (ReadLicenceSettings) and the URL composed for
// job.videoId; beforeProtection runs; then ProtectMediaFile protects the
// input, under job.observer and naming the input job.displayName when either
// is given. Nothing is written before the protection runs.
[[nodiscard]] CProtectJobResult ProtectOneFile(CIniFile& store, const CProtectJob& job);
