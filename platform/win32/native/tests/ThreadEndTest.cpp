// Threads that ran the logging library's callbacks, ending. On Windows a thread's emulated
// thread-locals are freed when it ends, before the destructors of thread-local objects run: a
// thread-local with a destructor would then free memory that is no longer its own, which corrupts
// the heap of whatever took that memory meanwhile (crashes and hangs later, anywhere). Under Wine
// the test programs run with heap checking, and a test whose output holds Wine's report of such a
// free ("warn:heap") fails; elsewhere this case checks the heaps when the threads are gone.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mirrdlld/TnwkLog.h"
#include "mirrdlld/TnwkLogControl.h"

namespace {

bool EveryHeapValid() {
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!HeapValidate(heaps[i], 0, nullptr)) return false;
    }
    return true;
}

std::atomic<int> g_observed{0};
std::atomic<int> g_settings{0};

void Observe(const TnwkLogRecord*, void*) {
    ++g_observed;
}
void SettingChanged(int, int, void*) {
    ++g_settings;
}

TEST(ThreadEnd, ThreadsThatRanCallbacksEndWithoutFreeingWhatIsNotTheirs) {
    static const char kFilter = 0;
    TNWKLOG_FILTER f = TnwkLogFilterNew("ThreadEnd", "G", 1, 0, &SettingChanged, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(TnwkLogAddFilter(&kFilter, f), 0);
    TnwkLogFilterDelete(f);
    TnwkLogFilterAppendSetting(&kFilter, 1, "FILTER_ERROR", 1);
    TnwkLogFilterAppendSetting(&kFilter, 2, "FILTER_WARNING", 0);
    ASSERT_EQ(TnwkLogSetOutput("none"), 0);
    const int observer = TnwkLogAddObserver(&Observe, nullptr);
    ASSERT_GT(observer, 0);

    // Each thread makes an observer call and a setting callback, then ends.
    constexpr int kThreads = 200;
    for (int i = 0; i < kThreads; ++i) {
        std::thread([i] {
            TnwkLogLogMsg(&kFilter, 1, "from a thread that ends", "t.cpp", i);
            TnwkLogSetSetting("ThreadEnd", 2, (i + 1) % 2);  // a change: the callback runs
            // Memory the ended threads' thread-locals may be handed to.
            std::vector<std::vector<char>> blocks(8, std::vector<char>(24, 'x'));
        }).join();
    }
    EXPECT_TRUE(EveryHeapValid());
    EXPECT_EQ(g_observed.load(), kThreads);
    EXPECT_EQ(g_settings.load(), kThreads);
    TnwkLogRemoveObserver(observer);
    TnwkLogRemoveFilter(&kFilter);
}

}  // namespace
