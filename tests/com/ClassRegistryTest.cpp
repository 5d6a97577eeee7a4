/*
 * Checks the class registry and the calls built on it: ProgID lookup, object creation by CLSID and
 * OleRun. The fixture registers one widget class and enters an apartment, and a test that needs
 * other behaviour registers a second class for a limited scope. A typical path goes from ProgID to
 * CLSID, through the registered factory to an object, and then to the requested interface. The
 * registry and the object counters are shared by the whole process, so each test must give back
 * its registrations and release its objects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "platform/com/ClassRegistry.h"
#include "platform/com/ComError.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComRuntime.h"
#include "tests/com/TestObjects.h"

namespace {

// The first CLSID belongs to the fixture, the second is for registrations made inside a test, and
// the third is never registered.
constexpr CLSID kWidgetClsid = "{9D3C1E1A-0F4E-4C57-9E0B-2B7F3C8A1D01}"_guid;
constexpr CLSID kOtherClsid = "{9D3C1E1A-0F4E-4C57-9E0B-2B7F3C8A1D02}"_guid;
constexpr CLSID kUnknownClsid = "{9D3C1E1A-0F4E-4C57-9E0B-2B7F3C8A1DFF}"_guid;
constexpr const char16_t* kWidgetProgId = u"Pravoly.Test.Widget";

// Serves as the factory for most registrations below; the new object comes back through the
// out-parameter.
HRESULT MakeWidget(IUnknown** ppUnknown) {
    return CreateComObject<CWidget>(ppUnknown);
}

// An object whose running state can be refused.
class CRunnableWidget : public CComObjectBase<IWidget, IRunnable> {
public:
    // The counter belongs to the caller and must outlive the object, because only its address is
    // kept.
    CRunnableWidget(HRESULT runStatus, int* runs) : m_runStatus(runStatus), m_runs(runs) {}
    int Value() override { return 1; }
    HRESULT Run() override {
        // The call is counted even when the status refuses it, so a test can tell a refused run
        // from one that never happened.
        ++*m_runs;
        return m_runStatus;
    }

private:
    HRESULT m_runStatus;
    int* m_runs;
};

// Each test runs inside a single-threaded apartment with the widget class
// registered, and leaves the registry as it found it.
class ClassRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registration is a member and so was made before SetUp. Its result is checked here,
        // where an ASSERT can stop the test.
        ASSERT_EQ(m_widget.Status(), S_OK);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // The object count is global, so TearDown compares it with this starting value and not
        // with zero.
        m_objectsBefore = ComObjectCount().load();
    }
    // Runs after the test body's local pointers have released their objects, but before m_widget
    // is destroyed and takes the registration back.
    void TearDown() override {
        CoUninitialize();
        EXPECT_EQ(ComObjectCount().load(), m_objectsBefore) << "an object was not destroyed";
    }

    CScopedClassRegistration m_widget{kWidgetClsid, kWidgetProgId, CLSCTX_INPROC_SERVER,
                                      MakeWidget};
    long m_objectsBefore = 0;
};

TEST_F(ClassRegistryTest, ProgIdLeadsToAnInstance) {
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(CLSIDFromProgID(kWidgetProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, kWidgetClsid);

    CComPtr<IUnknown> unknown;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              S_OK);
    ASSERT_TRUE(unknown);
    // Run state is asked for between creation and first use; for this widget it must simply
    // succeed.
    EXPECT_EQ(OleRun(unknown), S_OK);
    CComPtr<IWidget> widget;
    // The first pointer is only IUnknown, so the typed interface has to be queried before Value
    // can be called.
    ASSERT_EQ(unknown.QueryInterface(&widget), S_OK);
    EXPECT_EQ(widget->Value(), 7);
}

TEST_F(ClassRegistryTest, ProgIdsMatchWithoutRegardToCase) {
    CLSID clsid = GUID_NULL;
    // The spelling differs from the registered name only in case and must give the same CLSID.
    EXPECT_EQ(CLSIDFromProgID(u"PRAVOLY.test.wIDGET", &clsid), S_OK);
    EXPECT_EQ(clsid, kWidgetClsid);
}

TEST_F(ClassRegistryTest, UnknownProgIdIsAClassStringError) {
    // Starting from a real CLSID shows that a failed lookup overwrites it with GUID_NULL.
    CLSID clsid = kWidgetClsid;
    EXPECT_EQ(CLSIDFromProgID(u"Pravoly.Test.Missing", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(clsid, GUID_NULL);
    EXPECT_EQ(CLSIDFromProgID(u"", &clsid), CO_E_CLASSSTRING);
    // A null name is a bad argument, while an empty one is merely a name that is not found.
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
}

// Creation works only if the registered and the requested masks share a bit. A class registered
// for CLSCTX_LOCAL_SERVER but asked for with CLSCTX_INPROC_SERVER shares none and counts as not
// registered, and a request of 0 can match nothing.
TEST_F(ClassRegistryTest, ContextMaskMustAdmitARegisteredContext) {
    struct Case {
        DWORD registered;
        DWORD requested;
        HRESULT expected;
    };
    const Case cases[] = {
        {CLSCTX_INPROC_SERVER, CLSCTX_ALL, S_OK},
        {CLSCTX_INPROC_SERVER, 23, S_OK},
        {CLSCTX_INPROC_SERVER, CLSCTX_INPROC_SERVER, S_OK},
        {CLSCTX_INPROC_SERVER, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGDB_E_CLASSNOTREG},
        {CLSCTX_INPROC_SERVER, CLSCTX_INPROC_HANDLER, REGDB_E_CLASSNOTREG},
        {CLSCTX_LOCAL_SERVER, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {CLSCTX_LOCAL_SERVER, CLSCTX_ALL, S_OK},
        {CLSCTX_REMOTE_SERVER, CLSCTX_SERVER, S_OK},
        {CLSCTX_INPROC_HANDLER, CLSCTX_INPROC, S_OK},
        {CLSCTX_INPROC_HANDLER, CLSCTX_SERVER, REGDB_E_CLASSNOTREG},
        {CLSCTX_INPROC_SERVER, 0, REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        // The registration lives for one turn of the loop, so every case starts without the
        // previous one's context.
        CScopedClassRegistration other(kOtherClsid, u"", c.registered, MakeWidget);
        ASSERT_EQ(other.Status(), S_OK);
        // The pointer starts with its own address as a handy non-null value, so the check below
        // can tell whether a failure reset it.
        void* object = &object;
        const HRESULT hr =
            CoCreateInstance(kOtherClsid, nullptr, c.requested, IID_IUnknown, &object);
        EXPECT_EQ(hr, c.expected) << "registered " << c.registered << ", asked " << c.requested;
        EXPECT_EQ(object != nullptr, SUCCEEDED(hr));
        if (object != nullptr) {
            // The caller owns the returned reference; without this release the count in TearDown
            // would be too high.
            static_cast<IUnknown*>(object)->Release();
        }
    }
}

TEST_F(ClassRegistryTest, UnknownClsidIsNotRegistered) {
    // Here too the non-null start value must be replaced with null on failure.
    void* object = &object;
    EXPECT_EQ(CoCreateInstance(kUnknownClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ClassRegistryTest, ThreadWithoutApartmentCannotCreate) {
    // Apartments belong to threads, so the one entered in SetUp does not help this new thread.
    std::thread([] {
        void* object = &object;
        EXPECT_EQ(CoCreateInstance(kWidgetClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(object, nullptr);
        // The ProgID lookup itself needs no apartment.
        CLSID clsid;
        EXPECT_EQ(CLSIDFromProgID(kWidgetProgId, &clsid), S_OK);
        // After CoUninitialize the thread is back to having none.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CComPtr<IWidget> widget;
        EXPECT_EQ(CoCreateInstance(kWidgetClsid, nullptr, CLSCTX_ALL, IID_IWidget,
                                   reinterpret_cast<void**>(&widget)),
                  S_OK);
        // The object is released while the thread is still in its apartment; left to the
        // destructor, that would happen after CoUninitialize.
        widget = nullptr;
        CoUninitialize();
        // The same call that worked a moment ago is refused again, so the apartment is checked at
        // each creation.
        EXPECT_EQ(CoCreateInstance(kWidgetClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
                  CO_E_NOTINITIALIZED);
    }).join();
}

TEST_F(ClassRegistryTest, AggregationIsRefusedBeforeTheFactoryRuns) {
    int calls = 0;
    CScopedClassRegistration counted(kOtherClsid, u"", CLSCTX_INPROC_SERVER,
                                     [&calls](IUnknown** pp) {
                                         // Counts the factory's calls, so the test can show that
                                         // the refusal came before the factory was asked.
                                         ++calls;
                                         return MakeWidget(pp);
                                     });
    CComPtr<IUnknown> outer;
    // A real object is needed as the outer one, because a null pointer would mean plain creation
    // without aggregation.
    ASSERT_EQ(CoCreateInstance(kWidgetClsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&outer)),
              S_OK);
    void* object = &object;
    EXPECT_EQ(CoCreateInstance(kOtherClsid, outer, CLSCTX_ALL, IID_IUnknown, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(calls, 0);
}

TEST_F(ClassRegistryTest, MissingInterfaceDestroysTheObject) {
    // The counter of destroyed widgets is global, so only its change counts.
    const int destroyedBefore = WidgetDestructions().load();
    void* object = &object;
    EXPECT_EQ(CoCreateInstance(kWidgetClsid, nullptr, CLSCTX_ALL, IID_INowhere, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // The factory did build a widget, but the query for the interface failed. Exactly one more
    // destruction shows that the object was not left behind.
    EXPECT_EQ(WidgetDestructions().load(), destroyedBefore + 1);
}

// Whatever a factory does, the caller of CoCreateInstance must see a status and never an
// exception. Statuses from the factory or from ComIssueError pass through unchanged, bad_alloc
// becomes E_OUTOFMEMORY, and an unknown exception or a success without an object becomes
// E_UNEXPECTED.
TEST_F(ClassRegistryTest, FactoryFailuresComeBackAsStatuses) {
    const HRESULT kModuleStatus = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0210);
    struct Case {
        const char* name;
        ClassFactory factory;
        HRESULT expected;
    };
    const Case cases[] = {
        {"status", [=](IUnknown**) { return kModuleStatus; }, kModuleStatus},
        {"bad_alloc", [](IUnknown**) -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {"CComError", [=](IUnknown**) -> HRESULT { ComIssueError(kModuleStatus); }, kModuleStatus},
        {"other exception", [](IUnknown**) -> HRESULT { throw 42; }, E_UNEXPECTED},
        {"success without object", [](IUnknown**) { return S_OK; }, E_UNEXPECTED},
        {"object and failure",
         [=](IUnknown** pp) {
             // This factory hands out an object and still reports failure. The object must be
             // released and not returned, which the null check below and the count in TearDown
             // verify together.
             EXPECT_EQ(MakeWidget(pp), S_OK);
             return kModuleStatus;
         },
         kModuleStatus},
    };
    for (const Case& c : cases) {
        CScopedClassRegistration failing(kOtherClsid, u"Pravoly.Test.Failing", CLSCTX_INPROC_SERVER,
                                         c.factory);
        void* object = &object;
        EXPECT_EQ(CoCreateInstance(kOtherClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
                  c.expected)
            << c.name;
        // The output must be null for each kind of failure, including the one where the factory
        // had filled it.
        EXPECT_EQ(object, nullptr) << c.name;
    }
}

// Tests put their own class under a name the program registered; the scope's
// end gives the name back to the program's class.
TEST_F(ClassRegistryTest, ScopedRegistrationRestoresTheTable) {
    {
        // The name is the widget's own in another case, so this registration takes over the
        // existing ProgID, not a new one.
        CScopedClassRegistration stand_in(kOtherClsid, u"pravoly.test.widget", CLSCTX_INPROC_SERVER,
                                          MakeWidget);
        ASSERT_EQ(stand_in.Status(), S_OK);
        CLSID clsid = GUID_NULL;
        ASSERT_EQ(CLSIDFromProgID(kWidgetProgId, &clsid), S_OK);
        // While the scope lasts, the widget's name leads to the other class.
        EXPECT_EQ(clsid, kOtherClsid);
    }
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(CLSIDFromProgID(kWidgetProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, kWidgetClsid);
    // A null entry pointer asks only whether the class is present.
    EXPECT_FALSE(CClassRegistry::Instance().FindClass(kOtherClsid, nullptr));
}

TEST_F(ClassRegistryTest, RegisterAndUnregister) {
    CClassRegistry& registry = CClassRegistry::Instance();
    // Register is called directly here, without a scope object to undo it, so the table is saved
    // first and restored at the end.
    const auto saved = registry.Save();
    // Three incomplete registrations are refused in turn: a null CLSID, a context mask without any
    // bit, and a missing factory.
    EXPECT_EQ(registry.Register(GUID_NULL, u"x", CLSCTX_ALL, MakeWidget), E_INVALIDARG);
    EXPECT_EQ(registry.Register(kOtherClsid, u"x", 0, MakeWidget), E_INVALIDARG);
    EXPECT_EQ(registry.Register(kOtherClsid, u"x", CLSCTX_ALL, nullptr), E_INVALIDARG);

    ASSERT_EQ(
        registry.Register(kOtherClsid, u"Pravoly.Test.Other", CLSCTX_INPROC_SERVER, MakeWidget),
        S_OK);
    CClassEntry entry;
    // The entry returned must carry the name and the context mask as they were registered.
    ASSERT_TRUE(registry.FindClass(kOtherClsid, &entry));
    EXPECT_EQ(entry.m_progId, u"Pravoly.Test.Other");
    EXPECT_EQ(entry.m_contexts, CLSCTX_INPROC_SERVER);
    EXPECT_EQ(registry.Unregister(kOtherClsid), S_OK);
    // Removing a class that is already gone is not an error, but S_FALSE tells it apart from a
    // real removal.
    EXPECT_EQ(registry.Unregister(kOtherClsid), S_FALSE);
    CLSID clsid;
    // Unregistering the class must take away its ProgID as well.
    EXPECT_EQ(CLSIDFromProgID(u"Pravoly.Test.Other", &clsid), CO_E_CLASSSTRING);
    registry.Restore(saved);
}

TEST_F(ClassRegistryTest, OleRunAsksRunnableObjects) {
    int runs = 0;
    const HRESULT kRefused = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0220);
    // The first turn lets the object run and the second refuses; OleRun must hand back either
    // status unchanged.
    for (HRESULT status : {S_OK, kRefused}) {
        CScopedClassRegistration runnable(
            kOtherClsid, u"", CLSCTX_INPROC_SERVER, [status, &runs](IUnknown** pp) {
                // The status is captured by value for this turn, while the counter is captured by
                // reference so that both objects add to the same one.
                return CreateComObject<CRunnableWidget>(pp, status, &runs);
            });
        CComPtr<IUnknown> unknown;
        ASSERT_EQ(CoCreateInstance(kOtherClsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                                   reinterpret_cast<void**>(&unknown)),
                  S_OK);
        EXPECT_EQ(OleRun(unknown), status);
    }
    // One Run call for each of the two objects, the refused one included.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

// The batch mode creates objects on several threads at once.
TEST_F(ClassRegistryTest, ThreadsCreateConcurrently) {
    // Eight threads creating 200 objects each make 1600 lookups and creations against the one
    // shared registry.
    constexpr int kThreads = 8;
    constexpr int kObjects = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&failures] {
            if (FAILED(CoInitialize(nullptr))) {
                ++failures;
                // A failed initialisation is not counted, so this thread leaves without calling
                // CoUninitialize.
                return;
            }
            for (int n = 0; n < kObjects; ++n) {
                CLSID clsid;
                // Declared inside the loop, so each object is released before the next is made and
                // the last one before CoUninitialize.
                CComPtr<IGadget> gadget;
                // The conditions run from left to right, so Twice is called only after the
                // creation succeeded. The widget's value is 7, hence the expected 14.
                if (CLSIDFromProgID(kWidgetProgId, &clsid) != S_OK ||
                    CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IGadget,
                                     reinterpret_cast<void**>(&gadget)) != S_OK ||
                    gadget->Twice() != 14) {
                    ++failures;
                }
            }
            CoUninitialize();
        });
    }
    for (std::thread& thread : threads) {
        // All threads must end before the failures are read and before TearDown compares the
        // object count.
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
