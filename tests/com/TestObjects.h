#pragma once
// Interfaces and object classes that the object-layer tests make and count.

#include <atomic>

#include "platform/com/ComObject.h"
#include "platform/com/Unknown.h"

// {152B2926-2BC5-4660-8B20-520DF5965CD9}
inline constexpr IID IID_IWidget = "{152B2926-2BC5-4660-8B20-520DF5965CD9}"_guid;
// {44B557F6-BCB6-4BAE-9CA9-EC81D6DAAB45}
inline constexpr IID IID_IGadget = "{44B557F6-BCB6-4BAE-9CA9-EC81D6DAAB45}"_guid;
// An IID that no test object offers.
inline constexpr IID IID_INowhere = "{5B888AAC-5761-4201-959E-62B9EA9406C4}"_guid;

struct IWidget : IUnknown {
    static constexpr IID Uuid() { return IID_IWidget; }
    virtual int Value() = 0;
};

struct IGadget : IUnknown {
    static constexpr IID Uuid() { return IID_IGadget; }
    virtual int Twice() = 0;
};

// Counts how many CWidget objects were destroyed.
inline std::atomic<int>& WidgetDestructions() {
    static std::atomic<int> count{0};
    return count;
}

// An object with two interfaces that counts its destruction.
class CWidget : public CComObjectBase<IWidget, IGadget> {
public:
    explicit CWidget(int value = 7) : m_value(value) {}
    ~CWidget() override { ++WidgetDestructions(); }

    int Value() override { return m_value; }
    int Twice() override { return 2 * m_value; }

private:
    int m_value;
};
