/*
 * Checks how CComPtr and the object base count references and hand out interfaces. The destructor
 * of CWidget raises a process-wide counter, and the fixture compares it with the value it had at
 * the start, so a leaked or doubled release shows up as a wrong number of destructions. The tests
 * get their widgets from NewWidget, then copy, move, query or drop pointers and look at the
 * counter or the returned count between the steps.
 */
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "platform/com/ComPtr.h"
#include "tests/com/TestObjects.h"

namespace {

// Counts the widgets destroyed since the fixture began.
class ReferenceCountTest : public ::testing::Test {
protected:
    int Destroyed() const { return WidgetDestructions().load() - m_before; }

    // A new widget held by one reference.
    static CComPtr<IWidget> NewWidget(int value = 7) {
        // The creating reference ends with this local, so the caller is left with just the one in
        // widget.
        CComPtr<IUnknown> unknown;
        EXPECT_EQ(CreateComObject<CWidget>(&unknown, value), S_OK);
        CComPtr<IWidget> widget;
        EXPECT_EQ(unknown.QueryInterface(&widget), S_OK);
        return widget;
    }

    // gtest builds a new fixture for each test, so destructions from earlier tests are already
    // subtracted.
    int m_before = WidgetDestructions().load();
};

TEST_F(ReferenceCountTest, ObjectLivesUntilTheLastReferenceGoes) {
    CComPtr<IWidget> widget = NewWidget();
    CComPtr<IGadget> gadget;
    ASSERT_EQ(widget.QueryInterface(&gadget), S_OK);
    CComPtr<IWidget> copy = widget;
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(gadget.QueryInterface(&unknown), S_OK);

    widget = nullptr;
    copy.Release();
    gadget = nullptr;
    EXPECT_EQ(Destroyed(), 0);
    // AddRef returns the new count: one held by unknown plus this one. The raw Release must
    // balance it, or the widget would outlive the last pointer.
    EXPECT_EQ(unknown->AddRef(), 2u);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(Destroyed(), 0);
    unknown = nullptr;
    EXPECT_EQ(Destroyed(), 1);
}

TEST_F(ReferenceCountTest, SmartPointerKeepsExactlyOneReference) {
    {
        CComPtr<IWidget> first = NewWidget(1);
        CComPtr<IWidget> second = NewWidget(2);
        CComPtr<IWidget> moved = std::move(first);
        EXPECT_FALSE(first);
        second = moved;  // the widget 2 goes, widget 1 is shared
        EXPECT_EQ(Destroyed(), 1);
        EXPECT_EQ(second->Value(), 1);
        // Self-assignment, through a reference as it comes about in real
        // code, keeps it.
        const CComPtr<IWidget>& same = second;
        second = same;
        EXPECT_EQ(Destroyed(), 1);

        // Detach hands the reference over; Attach takes it back without AddRef.
        IWidget* raw = moved.Detach();
        EXPECT_FALSE(moved);
        moved.Attach(raw);
        CComPtr<IWidget> third = NewWidget(3);
        // Taking the address releases widget 3, the second destruction.
        IWidget** slot = &third;  // an out-parameter slot gives the old object back
        EXPECT_EQ(*slot, nullptr);
        EXPECT_EQ(Destroyed(), 2);
    }
    // Both second and moved held widget 1, so the end of the scope adds a single destruction to
    // the two before.
    EXPECT_EQ(Destroyed(), 3);
}

TEST_F(ReferenceCountTest, QueryInterfaceForAnUnknownIidFails) {
    CComPtr<IWidget> widget = NewWidget();
    // Starts non-null, so the null check below proves that the failed call cleared it.
    void* out = &out;
    EXPECT_EQ(widget->QueryInterface(IID_INowhere, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(widget->QueryInterface(IID_IWidget, nullptr), E_POINTER);
    widget = nullptr;
    EXPECT_EQ(Destroyed(), 1) << "a failed query must not keep a reference";

    CComPtr<IWidget> empty;
    // Only a non-null filler that is compared and never dereferenced.
    IGadget* gadget = reinterpret_cast<IGadget*>(&out);
    EXPECT_EQ(empty.QueryInterface(&gadget), E_POINTER);
    EXPECT_EQ(gadget, nullptr);
}

TEST_F(ReferenceCountTest, EveryInterfaceLeadsToTheSameIdentity) {
    CComPtr<IWidget> widget = NewWidget();
    CComPtr<IGadget> gadget;
    ASSERT_EQ(widget.QueryInterface(&gadget), S_OK);
    CComPtr<IUnknown> fromWidget;
    CComPtr<IUnknown> fromGadget;
    ASSERT_EQ(widget.QueryInterface(&fromWidget), S_OK);
    ASSERT_EQ(gadget.QueryInterface(&fromGadget), S_OK);
    // COM promises a stable address for IUnknown only; the IWidget and IGadget pointers of one
    // object may differ.
    EXPECT_EQ(fromWidget.Get(), fromGadget.Get());
    EXPECT_EQ(gadget->Twice(), 14);
    CComPtr<IWidget> back;
    ASSERT_EQ(fromGadget.QueryInterface(&back), S_OK);
    EXPECT_EQ(back.Get(), widget.Get());
}

TEST_F(ReferenceCountTest, CountsAreSafeAcrossThreads) {
    CComPtr<IWidget> widget = NewWidget();
    constexpr int kThreads = 8;
    constexpr int kRounds = 10000;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The threads borrow a raw pointer; widget keeps the object alive until they are joined.
        threads.emplace_back([raw = widget.Get()] {
            for (int n = 0; n < kRounds; ++n) {
                CComPtr<IWidget> copy(raw);
                CComPtr<IGadget> gadget;
                (void)copy.QueryInterface(&gadget);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(Destroyed(), 0);
    // After 80,000 rounds of balanced references the count must be back at 1, so this gives 2.
    EXPECT_EQ(widget->AddRef(), 2u);
    widget->Release();
    widget = nullptr;
    EXPECT_EQ(Destroyed(), 1);
}

}  // namespace
