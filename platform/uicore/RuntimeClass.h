#pragma once
// Run-time class information: a class that declares it can be asked for its
// name and whether it is, or derives from, another such class. Used for the
// dialog classes and the framework's own classes; nothing is created by name.

#include "platform/text/WinTypes.h"

// One class's entry: its name and the entry of its base (nullptr at the root).
struct CRuntimeClass {
    const char* m_lpszClassName;
    const CRuntimeClass* m_pBaseClass;

    // TRUE when this class is pBaseClass or derives from it.
    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

// The root of the framework's classes.
class CObject {
public:
    virtual ~CObject() = default;

    // The run-time class of the most derived class that declares one.
    virtual const CRuntimeClass* GetRuntimeClass() const;

    // TRUE when this object's run-time class is pClass or derives from it.
    BOOL IsKindOf(const CRuntimeClass* pClass) const;

    static const CRuntimeClass classCObject;
};

// The run-time class entry of a class that declares one.
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// In a class body: declares the class's run-time class information.
#define DECLARE_DYNAMIC(class_name)               \
public:                                           \
    static const CRuntimeClass class##class_name; \
    const CRuntimeClass* GetRuntimeClass() const override;

// In one source file: defines the class's run-time class information.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                    \
    const CRuntimeClass class_name::class##class_name = {#class_name,                     \
                                                         RUNTIME_CLASS(base_class_name)}; \
    const CRuntimeClass* class_name::GetRuntimeClass() const {                            \
        return RUNTIME_CLASS(class_name);                                                 \
    }
