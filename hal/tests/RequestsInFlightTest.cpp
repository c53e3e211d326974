// The set of requests in flight: membership through growth and removals, and the two pump threads
// adding and removing at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "RequestsInFlight.h"

using MTCore::Core_TransInfo;

namespace {

// Distinct request addresses; the set never reads through them.
class Addresses {
  public:
    explicit Addresses(std::size_t n) : m_storage(n * kStride) {}
    Core_TransInfo* operator[](std::size_t i) {
        return reinterpret_cast<Core_TransInfo*>(m_storage.data() + i * kStride);
    }

  private:
    static constexpr std::size_t kStride = 64;
    std::vector<std::uint8_t> m_storage;
};

TEST(RequestsInFlight, AnswersForWhatWasAddedOnlyUntilItIsRemoved) {
    CRequestsInFlight set;
    Addresses a(4);
    set.Add(a[0]);
    set.Add(a[0]);  // twice: still one entry
    set.Add(a[1]);
    set.Add(nullptr);
    EXPECT_EQ(set.Size(), 2u);
    EXPECT_TRUE(set.Contains(a[0]));
    EXPECT_FALSE(set.Contains(a[2])) << "a stranger";
    EXPECT_FALSE(set.Contains(nullptr));

    EXPECT_TRUE(set.Remove(a[0]));
    EXPECT_FALSE(set.Remove(a[0])) << "a second answer to the same request";
    EXPECT_FALSE(set.Contains(a[0]));
    EXPECT_FALSE(set.Remove(a[3]));
    EXPECT_FALSE(set.Remove(nullptr));
    EXPECT_TRUE(set.Contains(a[1]));
    EXPECT_EQ(set.Size(), 1u);
}

// Many more entries than the tables start with, removed and added in waves that leave tombstones
// in every probe chain: membership stays exact, and TakeAll gives back exactly what is left.
TEST(RequestsInFlight, StaysExactThroughGrowthAndTombstones) {
    constexpr std::size_t kCount = 20000;
    CRequestsInFlight set;
    Addresses a(kCount);
    for (std::size_t i = 0; i < kCount; ++i) set.Add(a[i]);
    EXPECT_EQ(set.Size(), kCount);
    for (int wave = 0; wave < 3; ++wave) {
        for (std::size_t i = 0; i < kCount; i += 2) ASSERT_TRUE(set.Remove(a[i])) << i;
        for (std::size_t i = 0; i < kCount; ++i) {
            ASSERT_EQ(set.Contains(a[i]), i % 2 == 1) << "wave " << wave << ", entry " << i;
        }
        // Added again while in, behind the tombstones of their chains: still once each.
        for (std::size_t i = 1; i < kCount; i += 2) set.Add(a[i]);
        ASSERT_EQ(set.Size(), kCount / 2) << "wave " << wave;
        for (std::size_t i = 0; i < kCount; i += 2) set.Add(a[i]);
        ASSERT_EQ(set.Size(), kCount);
    }
    for (std::size_t i = 0; i < kCount; i += 3) ASSERT_TRUE(set.Remove(a[i]));

    std::vector<Core_TransInfo*> left = set.TakeAll();
    std::vector<Core_TransInfo*> expected;
    for (std::size_t i = 0; i < kCount; ++i) {
        if (i % 3 != 0) expected.push_back(a[i]);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(set.Size(), 0u);
    EXPECT_FALSE(set.Contains(a[1]));
    set.Add(a[1]);
    EXPECT_TRUE(set.Contains(a[1])) << "usable again after TakeAll";
}

// As the pump uses it: one thread adds requests, another takes each out as its answer comes, with
// a window of requests outstanding; every answer finds its request exactly once.
TEST(RequestsInFlight, OneThreadAddsWhileAnotherRemoves) {
    constexpr std::size_t kCount = 200000;
    constexpr std::size_t kWindow = 1000;
    CRequestsInFlight set;
    Addresses a(kWindow * 2);
    std::atomic<std::size_t> added{0};
    std::atomic<std::size_t> removed{0};
    std::atomic<std::size_t> missing{0};

    std::thread answers([&] {
        for (std::size_t i = 0; i < kCount; ++i) {
            while (added.load(std::memory_order_acquire) <= i) std::this_thread::yield();
            if (!set.Remove(a[i % (kWindow * 2)])) missing.fetch_add(1);
            removed.store(i + 1, std::memory_order_release);
        }
    });
    for (std::size_t i = 0; i < kCount; ++i) {
        // An address comes back into use only once its earlier request was answered.
        while (i >= kWindow && removed.load(std::memory_order_acquire) + kWindow <= i) {
            std::this_thread::yield();
        }
        set.Add(a[i % (kWindow * 2)]);
        added.store(i + 1, std::memory_order_release);
    }
    answers.join();
    EXPECT_EQ(missing.load(), 0u);
    EXPECT_EQ(set.Size(), 0u);
}

}  // namespace
