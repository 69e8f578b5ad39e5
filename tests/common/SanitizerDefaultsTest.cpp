// The thread checker's list of foreign race reports names libraries only: a data race between
// two of our own threads must still end the run with the checker's failure status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadChecked = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadChecked = true;
#else
constexpr bool kThreadChecked = false;
#endif
#else
constexpr bool kThreadChecked = false;
#endif

// The status the thread checker ends a process with once it has reported a race.
constexpr int kThreadCheckerFailure = 66;

int g_unguardedCounter = 0;

[[gnu::noinline]] void BumpUnguarded() { g_unguardedCounter = g_unguardedCounter + 1; }

// Two threads that write one plain int with nothing ordering them; the process then exits
// normally, so only a report turns its status into a failure.
[[noreturn]] void RaceAndExit()
{
    std::thread first(BumpUnguarded);
    std::thread second(BumpUnguarded);
    first.join();
    second.join();
    std::exit(g_unguardedCounter > 0 ? 0 : 1);
}

TEST(SanitizerDefaults, ARaceBetweenOurOwnThreadsStillFailsUnderTheThreadChecker)
{
    if (!kThreadChecked)
        GTEST_SKIP() << "only meaningful in a ThreadSanitizer build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RaceAndExit(), testing::ExitedWithCode(kThreadCheckerFailure), "data race");
}

} // namespace
