/*
 * Concurrency tests for the logging library and its interest table. The first test has two threads
 * reading and logging through a stable filter while two threads add, log through and remove
 * filters on their own keys and a fifth toggles settings. Two tests use a Latch pair to hold a
 * filter callback or an observer call mid-flight while another thread removes it. The rest cover a
 * callback removing its own filter, lock-free table readers racing rebuilds, and per-thread line
 * order in a file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../InterestTable.h"
#include "LogTestSupport.h"

namespace {

using tnwklog_test::Capture;
using tnwklog_test::TestFilter;
using namespace std::chrono_literals;

// A one-shot flag that threads can wait for (with a generous hang guard).
class Latch {
  public:
    // The flag is set under the lock but notified after it is released; a waiter that arrives
    // later still sees the flag through the predicate, so an early open is not lost.
    void open() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mu_);
        // Returns false only if 60 s pass with the latch still closed, which lets the test thread
        // assert instead of hanging.
        return cv_.wait_for(lock, 60s, [&] { return open_; });
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

class TnwkLogThreads : public ::testing::Test {
  protected:
    // Clearing the rules and setting output to "none" gives every test the same start; TearDown
    // clears the rules again.
    void SetUp() override {
        TnwkLogClearRules();
        ASSERT_EQ(TnwkLogSetOutput("none"), 0);
    }
    void TearDown() override { TnwkLogClearRules(); }
};

// Readers check a stable filter while other threads log, add and remove filters and switch
// settings: the stable answers never waver and every message of the stable filter is written.
TEST_F(TnwkLogThreads, CheckLogAddAndRemoveRunTogether) {
    // Readers run 1500 rounds; the churn and settings threads run 1500 / 4 = 375 outer rounds.
    constexpr int kRounds = 1500;
    Capture cap;
    TestFilter stable("Stable", "Threads");
    // The readers' expected answers for levels 1 and 3 rest on the settings appended here.
    ASSERT_TRUE(tnwklog_test::appendHalSettings(stable.key()));

    std::atomic<int> wrongAnswers{0};
    std::atomic<int> failedLogs{0};
    std::atomic<int> stableLogged{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (TnwkLogIsInterested(stable.key(), 1) != 1 ||
                    TnwkLogIsInterested(stable.key(), 3) != 0) {
                    ++wrongAnswers;
                }
                if (TnwkLogLogMsg(stable.key(), 1, "stable", __FILE__, __LINE__) != 0) {
                    ++failedLogs;
                }
                // Counts every attempt, failed or not, so a failed log also shows up as a count
                // mismatch at the end.
                ++stableLogged;
            }
        });
    }
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&, c] {
            // Each char's address serves as a separate filter key; the values are never read, and
            // each churn thread has its own eight keys.
            std::vector<char> keys(8);
            const std::string name = "Churn" + std::to_string(c);
            for (int i = 0; i < kRounds / 4; ++i) {
                for (auto& k : keys) {
                    TNWKLOG_FILTER t =
                        TnwkLogFilterNew(name.c_str(), "Churn", 1, 0, nullptr, nullptr);
                    if (t == nullptr || TnwkLogAddFilter(&k, t) != 0) {
                        ++failedLogs;
                    }
                    // The description is deleted right after the add, so the added filter is
                    // expected not to depend on it afterwards.
                    TnwkLogFilterDelete(t);
                    TnwkLogFilterAppendSetting(&k, 2, "FILTER_WARNING", 1);
                    if (TnwkLogLogMsg(&k, 2, "churn", __FILE__, __LINE__) != 0) {
                        ++failedLogs;
                    }
                }
                for (auto& k : keys) {
                    if (TnwkLogRemoveFilter(&k) != 0) {
                        ++failedLogs;
                    }
                    // A removed key must answer 0 at once, even though level 2 was switched on
                    // before.
                    if (TnwkLogIsInterested(&k, 2) != 0) {
                        ++wrongAnswers;
                    }
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds / 4; ++i) {
            // Levels 5 and 6 flip between off and on; none of the other threads log at or check
            // these levels, so their answers must not change.
            TnwkLogSetSetting("Churn", 5, i % 2);
            TnwkLogSetSetting("Threads", 6, i % 2);
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(failedLogs.load(), 0);
    // With nothing failed, the capture must hold 2 × 1500 = 3000 "Stable" messages.
    EXPECT_EQ(static_cast<int>(cap.of("Stable").size()), stableLogged.load());
}

// A filter's removal must wait for its callback running on another thread: after
// TnwkLogRemoveFilter returns, the callback's context may be gone.
TEST_F(TnwkLogThreads, RemovalWaitsForACallbackInProgress) {
    // Lives on the test's stack, so a callback still running after the removal returned would use
    // a dead object.
    struct Ctx {
        Latch entered;
        Latch release;
        std::atomic<bool> finished{false};
    } ctx;
    auto* filter = new TestFilter(
        "Busy", "Threads",
        [](int, int, void* c) {
            auto* x = static_cast<Ctx*>(c);
            x->entered.open();
            x->release.wait();
            x->finished = true;
        },
        &ctx);
    // This thread ends up inside the callback; the test waits until it has entered before removing
    // the filter.
    std::thread switcher([] { TnwkLogSetSetting("Busy", 9, 1); });
    ASSERT_TRUE(ctx.entered.wait());
    std::atomic<bool> finishedWhenRemoved{false};
    std::thread remover([&] {
        delete filter;  // removes the filter
        // Read right after the removal returns: true only if the removal waited for the callback
        // to finish.
        finishedWhenRemoved = ctx.finished.load();
    });
    std::this_thread::sleep_for(20ms);  // lets the remover reach the wait; not needed to pass
    ctx.release.open();
    remover.join();
    switcher.join();
    EXPECT_TRUE(finishedWhenRemoved.load());
}

TEST_F(TnwkLogThreads, CallbackMayRemoveItsOwnFilter) {
    // Static because the callback is a captureless lambda passed as a plain function pointer; it
    // reaches these values without capturing them. The -2 start differs from both 0 and -1, so a
    // callback that never ran is detected.
    static std::atomic<const void*> self{nullptr};
    static std::atomic<int> removed{-2};
    TNWKLOG_FILTER t = TnwkLogFilterNew(
        "SelfRemove", "Threads", 1, 0,
        [](int, int, void*) { removed = TnwkLogRemoveFilter(self.load()); }, nullptr);
    static char key = 0;
    self = &key;
    ASSERT_EQ(TnwkLogAddFilter(&key, t), 0);
    TnwkLogFilterDelete(t);
    EXPECT_EQ(TnwkLogSetSetting("SelfRemove", 9, 1), 1);
    EXPECT_EQ(removed.load(), 0);
    // The callback's removal has taken effect: level 9, just switched on, now answers 0.
    EXPECT_EQ(TnwkLogIsInterested(&key, 9), 0);
}

TEST_F(TnwkLogThreads, ObserverRemovalWaitsForACallInProgress) {
    struct Ctx {
        Latch entered;
        Latch release;
        std::atomic<bool> finished{false};
    } ctx;
    TestFilter f("Observed", "Threads");
    // Level 1 is switched on so the logger's level-1 message reaches the observer.
    ASSERT_EQ(TnwkLogFilterAppendSetting(f.key(), 1, "FILTER_ERROR", 1), 0);
    const int id = TnwkLogAddObserver(
        [](const TnwkLogRecord*, void* c) {
            auto* x = static_cast<Ctx*>(c);
            x->entered.open();
            x->release.wait();
            x->finished = true;
        },
        &ctx);
    ASSERT_GT(id, 0);
    // This thread is the one held inside the observer until release opens.
    std::thread logger([&] { TnwkLogLogMsg(f.key(), 1, "slow", __FILE__, __LINE__); });
    ASSERT_TRUE(ctx.entered.wait());
    std::atomic<bool> finishedWhenRemoved{false};
    std::thread remover([&] {
        TnwkLogRemoveObserver(id);
        finishedWhenRemoved = ctx.finished.load();
    });
    std::this_thread::sleep_for(20ms);  // lets the remover reach the wait; not needed to pass
    ctx.release.open();
    remover.join();
    logger.join();
    EXPECT_TRUE(finishedWhenRemoved.load());
}

// Lock-free readers against a writer that forces the table to move between its halves.
TEST(InterestTableThreads, ReadersSeeStableKeysThroughRebuilds) {
    static tnwklog::InterestTable<64> table;  // static: as the library holds it
    static std::vector<char> stable(4);
    std::mutex writerMu;  // the table's writers must be serialised
    for (std::size_t i = 0; i < stable.size(); ++i) {
        std::lock_guard<std::mutex> lock(writerMu);
        // Key i gets mask 1 << i; for key 2 that is 0b100, so level 2 answers true and level 3
        // false, exactly what the readers check.
        ASSERT_TRUE(table.insert(&stable[i], 1U << i));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                for (std::size_t i = 0; i < stable.size(); ++i) {
                    // Readers take no lock; only writers hold writerMu.
                    if (!table.interested(&stable[i], static_cast<unsigned>(i)) ||
                        table.interested(&stable[i], static_cast<unsigned>(i + 1))) {
                        ++wrong;
                    }
                }
            }
        });
    }
    // 20000 keys in batches of 8 give 2500 rounds of eight inserts with every level set, then
    // eight erases.
    std::vector<char> churn(20000);
    for (std::size_t i = 0; i + 8 <= churn.size(); i += 8) {
        std::lock_guard<std::mutex> lock(writerMu);
        for (std::size_t k = i; k < i + 8; ++k) {
            table.insert(&churn[k], 0xffffffffU);
        }
        for (std::size_t k = i; k < i + 8; ++k) {
            table.erase(&churn[k]);
        }
    }
    stop = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // At least one rebuild shows the readers really raced a table move.
    EXPECT_GT(table.rebuilds(), 0U);
}

// Two threads log 50 000 messages each to a file (text and deferred alternately) while a third
// renames its filter over and over and logs with it: every line is written once, the lines of
// each thread in their order, and each renamed line carries a name its filter had.
unsigned long renderIndex(const void* data, char* buffer, unsigned long size) {
    // memcpy copies the bytes into n without assuming the data pointer is aligned for an int.
    int n = 0;
    std::memcpy(&n, data, sizeof n);
    const int written = std::snprintf(buffer, size, "deferred %d", n);
    // A negative result becomes 0; otherwise the full length snprintf reports is returned, which
    // exceeds size when the text was cut.
    return written < 0 ? 0 : static_cast<unsigned long>(written);
}

TEST_F(TnwkLogThreads, EveryLineIsWrittenOnceInItsThreadsOrder) {
    constexpr int kMessages = 50000;
    constexpr int kRenames = 2000;
    const auto path = std::filesystem::temp_directory_path() /
                      ("tnwklog_order." + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path);
    ASSERT_EQ(TnwkLogSetOutput(("file:" + path.string()).c_str()), 0);
    TestFilter a("OrderA", "Threads");
    TestFilter b("OrderB", "Threads");
    TestFilter churn("Churn", "Threads");
    for (const TestFilter* f : {&a, &b, &churn}) {
        ASSERT_EQ(TnwkLogFilterAppendSetting(f->key(), 1, "FILTER_ERROR", 1), 0);
    }
    auto produce = [&](const TestFilter& f) {
        for (int i = 0; i < kMessages; ++i) {
            // Even i logs "text i", odd i a deferred "deferred i"; i is also the line number, so
            // each line names its index.
            if (i % 2 == 0) {
                const std::string text = "text " + std::to_string(i);
                TnwkLogLogMsg(f.key(), 1, text.c_str(), "o.cpp", i);
            } else {
                // The expected line carries i as of this call, although i changes right after it.
                TnwkLogLogDeferred(f.key(), 1, &renderIndex, &i, sizeof i, "o.cpp", i);
            }
        }
    };
    // std::cref makes the thread use this TestFilter instead of a copy.
    std::thread first(produce, std::cref(a));
    std::thread second(produce, std::cref(b));
    std::thread renamer([&] {
        for (int i = 0; i < kRenames; ++i) {
            const std::string name = "Churn" + std::to_string(i);
            TnwkLogSetFilterName(churn.key(), name.c_str());
            TnwkLogLogMsg(churn.key(), 1, ("as " + name).c_str(), "c.cpp", i);
        }
    });
    first.join();
    second.join();
    renamer.join();
    ASSERT_EQ(TnwkLogSetOutput("none"), 0);

    std::ifstream in(path);
    int next[2] = {0, 0};
    int renamed = 0;
    for (std::string line; std::getline(in, line);) {
        for (int t = 0; t < 2; ++t) {
            const std::string tag = t == 0 ? "[OrderA] " : "[OrderB] ";
            if (line.find(tag) == std::string::npos) continue;
            // next[t] is the index due next from that thread: the fifth OrderA line must contain
            // "o.cpp:4 text 4", so a reordered or repeated line fails.
            const int i = next[t]++;
            const std::string expected = "o.cpp:" + std::to_string(i) +
                                         (i % 2 == 0 ? " text " : " deferred ") + std::to_string(i);
            ASSERT_NE(line.find(expected), std::string::npos) << line;
        }
        if (line.find("c.cpp:") != std::string::npos) {
            // Renamer lines must appear in order, line i showing [Churn<i>] as its name and " as
            // Churn<i>" as its text, e.g. [Churn3] with " as Churn3".
            const std::string name = "Churn" + std::to_string(renamed++);
            ASSERT_NE(line.find("[" + name + "] "), std::string::npos) << line;
            ASSERT_NE(line.find(" as " + name), std::string::npos) << line;
        }
    }
    // Exact counts also show that no line was dropped.
    EXPECT_EQ(next[0], kMessages);
    EXPECT_EQ(next[1], kMessages);
    EXPECT_EQ(renamed, kRenames);
    std::filesystem::remove(path);
}

}  // namespace
