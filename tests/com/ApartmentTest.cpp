/*
 * Checks the apartment state that CoInitialize, CoInitializeEx, CoUninitialize and
 * CoGetApartmentType keep for each thread. The tests work on fresh threads, so no state left by an
 * earlier test can change a status. The table-driven part runs each sequence of calls in order on
 * one thread, because a status depends on the calls before it. The other tests cover the reported
 * kind, the reserved argument and the separation of threads that are initialised at the same time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/com/ComRuntime.h"

namespace {

// Runs body on a fresh thread, whose apartment state starts empty, and
// leaves the thread uninitialised however the body ends.
template <class Body>
void OnFreshThread(Body body) {
    // The body is captured by reference, which holds because the join below ends the thread before
    // this function returns.
    std::thread thread([&body] {
        body();
        APTTYPE type;
        // Each turn takes one initialisation off the thread, and the loop stops when the query no
        // longer gives S_OK. A failed ASSERT only returns from the body, so this still runs after
        // one.
        while (CoGetApartmentType(&type) == S_OK) {
            CoUninitialize();
        }
    });
    thread.join();
}

// One call and the status it must give.
struct Step {
    enum Kind { Sta, Mta, Uninit } kind;
    HRESULT expected;  // for Uninit: S_OK when the thread must still be initialised after it
};

HRESULT RunStep(Step::Kind kind) {
    switch (kind) {
        case Step::Sta:
            return CoInitialize(nullptr);
        case Step::Mta:
            return CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        case Step::Uninit:
            // CoUninitialize returns no status, so the step reports what the thread looks like
            // afterwards: S_OK while initialisations remain, CO_E_NOTINITIALIZED once the last is
            // gone.
            CoUninitialize();
            APTTYPE type;
            return CoGetApartmentType(&type);
    }
    // Reached only for a value outside the enumeration, since every case above returns.
    return E_UNEXPECTED;
}

// A named list of calls for one thread. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits or underscores.
struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const Sequence& sequence, std::ostream* os) {
    *os << sequence.name;
}

class ApartmentSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(ApartmentSequence, GivesTheStatusOfEachCall) {
    OnFreshThread([] {
        int index = 0;
        // GetParam is static, so the lambda can call it on the new thread without capturing the
        // test object.
        for (const Step& step : GetParam().steps) {
            // EXPECT rather than ASSERT lets the remaining steps run after a mismatch; the index
            // tells which call went wrong.
            EXPECT_EQ(RunStep(step.kind), step.expected) << "call " << index;
            ++index;
        }
    });
}

// Traced for UninitCounts: two Sta calls bring the count to 2, the refused Mta leaves it at 2, the
// first Uninit brings it to 1 and so still gives S_OK, and the second brings it to 0 and gives
// CO_E_NOTINITIALIZED.
INSTANTIATE_TEST_SUITE_P(
    Apartment, ApartmentSequence,
    ::testing::Values(Sequence{"StaFirstThenAgain",
                               {{Step::Sta, S_OK}, {Step::Sta, S_FALSE}, {Step::Sta, S_FALSE}}},
                      Sequence{"MtaFirstThenAgain", {{Step::Mta, S_OK}, {Step::Mta, S_FALSE}}},
                      Sequence{"MtaAfterSta", {{Step::Sta, S_OK}, {Step::Mta, RPC_E_CHANGED_MODE}}},
                      Sequence{"StaAfterMta", {{Step::Mta, S_OK}, {Step::Sta, RPC_E_CHANGED_MODE}}},
                      // S_OK and S_FALSE both count; RPC_E_CHANGED_MODE does not.
                      Sequence{"UninitCounts",
                               {{Step::Sta, S_OK},
                                {Step::Sta, S_FALSE},
                                {Step::Mta, RPC_E_CHANGED_MODE},
                                {Step::Uninit, S_OK},
                                {Step::Uninit, CO_E_NOTINITIALIZED}}},
                      // After the last uninitialisation the thread may choose again.
                      Sequence{"FreshAfterLastUninit",
                               {{Step::Sta, S_OK},
                                {Step::Uninit, CO_E_NOTINITIALIZED},
                                {Step::Mta, S_OK},
                                {Step::Sta, RPC_E_CHANGED_MODE}}},
                      // Uninitialising a thread that is not initialised does nothing.
                      Sequence{"UninitTooOften",
                               {{Step::Uninit, CO_E_NOTINITIALIZED},
                                {Step::Sta, S_OK},
                                {Step::Uninit, CO_E_NOTINITIALIZED},
                                {Step::Uninit, CO_E_NOTINITIALIZED},
                                {Step::Sta, S_OK}}}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

TEST(Apartment, ReportsItsKind) {
    OnFreshThread([] {
        // The variable starts with the opposite kind, so the final comparison passes only if the
        // query really wrote to it.
        APTTYPE type = APTTYPE_MTA;
        EXPECT_EQ(CoGetApartmentType(&type), CO_E_NOTINITIALIZED);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoGetApartmentType(&type), S_OK);
        EXPECT_EQ(type, APTTYPE_STA);
    });
    // A second thread is needed because the first has already chosen the single-threaded kind. The
    // extra flag in the call must not change the kind that is reported.
    OnFreshThread([] {
        APTTYPE type = APTTYPE_STA;
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
        ASSERT_EQ(CoGetApartmentType(&type), S_OK);
        EXPECT_EQ(type, APTTYPE_MTA);
    });
}

TEST(Apartment, ReservedArgumentMustBeNull) {
    OnFreshThread([] {
        int reserved = 0;
        EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
        APTTYPE type;
        // The refused call must not have counted as an initialisation.
        EXPECT_EQ(CoGetApartmentType(&type), CO_E_NOTINITIALIZED);
    });
}

// Threads each hold an apartment of their own at the same time: one thread's
// kind and count do not show on another.
TEST(Apartment, ThreadsAreIndependent) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    // The threads only count their failures, and the main thread checks the total once after the
    // joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &ready, &failures] {
            // Even indexes take the single-threaded kind and odd ones the multithreaded kind, so
            // four threads of each run side by side.
            const bool sta = i % 2 == 0;
            const DWORD mine = sta ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
            const DWORD other = sta ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
            if (CoInitializeEx(nullptr, mine) != S_OK) {
                // There is no early return here: a thread that never raised ready would leave the
                // others waiting forever.
                ++failures;
            }
            // Wait until every thread is inside its apartment.
            ++ready;
            // Without this wait the threads might run one after another, and state shared between
            // them could go unnoticed.
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            // The second call of the same kind brings this thread's count to 2. The refused call
            // of the other kind adds nothing, so exactly two CoUninitialize calls follow.
            if (CoInitializeEx(nullptr, mine) != S_FALSE ||
                CoInitializeEx(nullptr, other) != RPC_E_CHANGED_MODE) {
                ++failures;
            }
            APTTYPE type;
            if (CoGetApartmentType(&type) != S_OK || type != (sta ? APTTYPE_STA : APTTYPE_MTA)) {
                ++failures;
            }
            CoUninitialize();
            CoUninitialize();
            if (CoGetApartmentType(&type) != CO_E_NOTINITIALIZED) {
                ++failures;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

TEST(Apartment, AnotherThreadsApartmentDoesNotCountHere) {
    OnFreshThread([] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // The inner thread starts and ends while the outer one stays in its apartment, so both
        // states exist together.
        OnFreshThread([] {
            APTTYPE type;
            EXPECT_EQ(CoGetApartmentType(&type), CO_E_NOTINITIALIZED);
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        });
        // S_FALSE shows that the outer thread is still initialised as before, although the inner
        // thread entered and left another kind of apartment.
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    });
}

}  // namespace
