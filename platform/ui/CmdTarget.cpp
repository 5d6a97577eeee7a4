/*
 * Gives message routing its search and its end point. AfxFindMessageEntry walks from the map it is
 * given towards the base classes, and CCmdTarget's own map, which has no entries and no base, ends
 * that walk.
 */
#include "platform/ui/CmdTarget.h"

const CRuntimeClass CCmdTarget::classCCmdTarget = {"CCmdTarget", RUNTIME_CLASS(CObject)};

const CRuntimeClass* CCmdTarget::GetRuntimeClass() const {
    return RUNTIME_CLASS(CCmdTarget);
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY s_entries[] = {{0, 0, 0, AFX_MSG_HANDLER{}}};
    static const AFX_MSGMAP s_map = {nullptr, &s_entries[0]};
    return &s_map;
}

const AFX_MSGMAP_ENTRY* AfxFindMessageEntry(const AFX_MSGMAP* pMap, UINT nMessage, UINT nCode,
                                            UINT nID) {
    for (; pMap != nullptr; pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
        // An entry whose nMessage is 0 closes the table; without it the loop would read past the
        // end. The first match wins, so a derived class's entry hides its base's.
        for (const AFX_MSGMAP_ENTRY* pEntry = pMap->lpEntries; pEntry->nMessage != 0; ++pEntry) {
            if (pEntry->nMessage != nMessage) {
                continue;
            }
            if (nMessage == WM_COMMAND && (pEntry->nCode != nCode || pEntry->nID != nID)) {
                continue;
            }
            return pEntry;
        }
    }
    return nullptr;
}
