#pragma once
// The base of every class that receives messages through a message map.

#include "platform/ui/MessageMap.h"
#include "platform/uicore/RuntimeClass.h"

class CCmdTarget : public CObject {
public:
    // The class's message map; each class with DECLARE_MESSAGE_MAP returns
    // its own, which chains to its base class's.
    virtual const AFX_MSGMAP* GetMessageMap() const;

    const CRuntimeClass* GetRuntimeClass() const override;
    static const CRuntimeClass classCCmdTarget;

protected:
    // The root of every message map chain: no entries, no base.
    static const AFX_MSGMAP* GetThisMessageMap();
};
