#pragma once
// Stand-in rights objects registered under the three ProgIDs while a
// CStandInRights lives: they record every step the protection routine takes
// and what it hands over, fail the step they are told to, and let the test
// say what ProtectFile does. Safe to use from several threads (the watch
// mode's workers protect side by side).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/HResult.h"
#include "rights/api/ProtectObserver.h"

class CScopedClassRegistration;

// What one protection run handed to the rights objects.
struct CHandOver {
    std::string input;   // the protect object's input file
    std::string output;  // where it was asked to write
    std::string url;     // the header's licence-acquisition URL
    std::string id;      // the header's content ID
    std::string keyId;   // the keys object's key ID
    // What IRightsProtectObserved was given before ProtectFile: the display
    // name, and the observer (valid while the run's action runs only).
    std::string displayName;
    const CProtectObserver* observer = nullptr;
};

// What the stand-ins are and do.
struct CStandInSetup {
    bool m_registerKeys = true;        // false: no class under the keys ProgID
    bool m_headerHasInterface = true;  // false: the header class offers no rights interface
    bool m_protectObserved = true;     // false: the protect class lacks IRightsProtectObserved
    UINT m_codePage = CP_ACP;          // how texts received are recorded
    std::string m_failStep;            // the step ("header.Sign") that returns m_failStatus
    HRESULT m_failStatus = E_FAIL;
    bool m_keyIsNull = false;      // the keys object hands out no key text
    HRESULT m_finalStatus = S_OK;  // what ProtectFile returns without an action
};

// Registers the stand-ins while it lives (restoring the class table after).
class CStandInRights {
public:
    // Done by ProtectFile after its run is recorded, on the calling thread;
    // its status is ProtectFile's.
    using ProtectAction = std::function<HRESULT(const CHandOver& run)>;

    explicit CStandInRights(const CStandInSetup& setup = {});
    ~CStandInRights();
    CStandInRights(const CStandInRights&) = delete;
    CStandInRights& operator=(const CStandInRights&) = delete;

    // What ProtectFile returns (a failure is reported by the routine).
    void SetFinalStatus(HRESULT hr);
    // What ProtectFile does in place of returning the final status.
    void SetProtectAction(ProtectAction action);

    // Every step so far, as "object.step(argument)", in the order taken.
    [[nodiscard]] std::vector<std::string> Calls() const;
    void ClearCalls();
    // The runs so far, one entry per ProtectFile call.
    [[nodiscard]] std::vector<CHandOver> Runs() const;
    // The licence URL each content ID had when its header was asked for.
    [[nodiscard]] std::map<std::string, std::string> Urls() const;
    // How many objects were created.
    [[nodiscard]] int Created() const;

    // The state the objects share with this one.
    struct CState;

private:
    std::shared_ptr<CState> m_state;
    std::vector<std::unique_ptr<CScopedClassRegistration>> m_registrations;
};
