// Several processes and threads on one store.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StoreTestSupport.h"

namespace {

using tarnwick::testing::ChildProcess;
using tarnwick::testing::RunResult;
using tarnwick::testing::StoreTest;
using tarnwick::testing::writeFile;

// Path of the helper program, fixed at build time. The tests drive it as "write key prefix count
// [go-file]" and "state service number". As the checks below show, a write stores values named
// prefix plus a four-digit index, each holding its index: A, 3 gives A0000, A0001 and A0002.
const std::string kWorker = STORE_WORKER_PATH;

class ConcurrencyTest : public StoreTest {};

TEST_F(ConcurrencyTest, TwoProcessesWritingAtOnceKeepEveryValue) {
    std::string go = dir().file("go");
    std::map<std::string, std::string> env = {{"TARNWICK_SYSTEM_DB", storePath()}};
    ChildProcess first(kWorker, {"write", "SOFTWARE\\Shared", "A", "1000", go}, env);
    ChildProcess second(kWorker, {"write", "SOFTWARE\\Shared", "B", "1000", go}, env);
    // The go file is created only after both children are spawned, so a worker that waits for it
    // cannot start writing ahead of the other.
    writeFile(go, "");
    RunResult a = first.finish();
    RunResult b = second.finish();
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(b.exitCode, 0) << b.err;

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // 1000 values from A plus 1000 from B; any write lost while the two processes overlapped would
    // leave fewer than 2000.
    EXPECT_EQ(values, 2000u);
    DWORD value = 0, size = sizeof value;
    // B0999 is the last value of B's run (index 999), so reading it back checks that the final
    // write landed with the right data.
    ASSERT_EQ(
        RegQueryValueExA(key, "B0999", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(value, 999u);
    RegCloseKey(key);
}

// The way a program waits for a service: it polls while another process moves the service
// through start pending to running.
TEST_F(ConcurrencyTest, ServiceStateChangedByAnotherProcessIsSeenWhilePolling) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    // The service is created and its handle closed at once; the poller below reopens it by name
    // with query rights only.
    SC_HANDLE created =
        CreateServiceA(manager, "mirrservice", nullptr, SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       "host.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(created, nullptr);
    CloseServiceHandle(created);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DWORD> seen;
    std::atomic<bool> stop{false};
    // Records each distinct state it sees, not each poll, so the list holds only transitions. It
    // ends at SERVICE_RUNNING, when stop is set, or when a query fails. Sleep is the subset's own,
    // which first offers the wait to sleepVirtually.
    std::thread poller([&] {
        SC_HANDLE service = OpenServiceA(manager, "mirrservice", SERVICE_QUERY_STATUS);
        while (!stop) {
            SERVICE_STATUS status{};
            if (!QueryServiceStatus(service, &status)) break;
            std::lock_guard<std::mutex> lock(mutex);
            if (seen.empty() || seen.back() != status.dwCurrentState) {
                seen.push_back(status.dwCurrentState);
                changed.notify_all();
                if (status.dwCurrentState == SERVICE_RUNNING) break;
            }
            Sleep(1);
        }
        CloseServiceHandle(service);
    });
    // Returns false if the last recorded state is not the wanted one within 60 seconds. The
    // predicate runs under the mutex, so it sees the vector consistently with the poller's
    // push_back.
    auto waitFor = [&](DWORD state) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60),
                                [&] { return !seen.empty() && seen.back() == state; });
    };
    std::map<std::string, std::string> env = {{"TARNWICK_SYSTEM_DB", storePath()}};

    EXPECT_TRUE(waitFor(SERVICE_STOPPED));
    // The worker's numeric state is the Win32 constant: 2 is SERVICE_START_PENDING and 4 is
    // SERVICE_RUNNING.
    RunResult pending = tarnwick::testing::runProgram(kWorker, {"state", "mirrservice", "2"}, env);
    EXPECT_EQ(pending.exitCode, 0) << pending.err;
    EXPECT_TRUE(waitFor(SERVICE_START_PENDING));
    // The name differs from the created one only in case, so this step also expects service names
    // to match without regard to case.
    RunResult running = tarnwick::testing::runProgram(kWorker, {"state", "MirrService", "4"}, env);
    EXPECT_EQ(running.exitCode, 0) << running.err;
    EXPECT_TRUE(waitFor(SERVICE_RUNNING));
    stop = true;
    poller.join();
    // Exactly three entries means the poller saw every transition once, in order, with none
    // skipped.
    EXPECT_EQ(seen, (std::vector<DWORD>{SERVICE_STOPPED, SERVICE_START_PENDING, SERVICE_RUNNING}));
    CloseServiceHandle(manager);
}

TEST_F(ConcurrencyTest, ThreadsShareTheStoreSafely) {
    constexpr int kThreads = 4;
    constexpr int kValues = 200;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // Each thread works on its own subkey T0 to T3, so any failure comes from sharing the
        // store itself, not from clashing names. A failed write or a read that returns a different
        // value counts as one failure.
        threads.emplace_back([t, &failures] {
            std::string path = "SOFTWARE\\Threads\\T" + std::to_string(t);
            HKEY key = nullptr;
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr) != ERROR_SUCCESS) {
                ++failures;
                return;
            }
            for (int i = 0; i < kValues; ++i) {
                std::string name = "v" + std::to_string(i);
                DWORD value = static_cast<DWORD>(i);
                if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&value),
                                   sizeof value) != ERROR_SUCCESS) {
                    ++failures;
                }
                DWORD back = 0, size = sizeof back;
                if (RegQueryValueExA(key, name.c_str(), nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(&back), &size) != ERROR_SUCCESS ||
                    back != value) {
                    ++failures;
                }
            }
            RegCloseKey(key);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD subkeys = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
    // One subkey per thread under the common parent, which all four threads created implicitly.
    EXPECT_EQ(subkeys, static_cast<DWORD>(kThreads));
    RegCloseKey(key);
}

TEST_F(ConcurrencyTest, OtherThreadsWaitForAnOuterTransaction) {
    HKEY key = nullptr;
    // The key is created before the transaction begins, so the rollback below removes only the
    // value, and the handle stays usable in both threads.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Batch", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(TarnwickStore_BeginTransaction(), static_cast<DWORD>(ERROR_SUCCESS));
    DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(key, "inside", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);
    // -1 stays if the other thread never reaches its query.
    LONG seenByOther = -1;
    DWORD endFromOther = 0;
    std::thread other([&] {
        // Only the thread that began the transaction may end it; another thread gets
        // ERROR_INVALID_FUNCTION and the transaction stays open.
        endFromOther = TarnwickStore_EndTransaction(TRUE);  // not the owner
        // Blocks until the owner ends its transaction, then sees its committed result.
        seenByOther = RegQueryValueExA(key, "inside", nullptr, nullptr, nullptr, nullptr);
    });
    // Whatever the other thread's progress, the owner's undo decides what it sees.
    ASSERT_EQ(TarnwickStore_EndTransaction(FALSE), static_cast<DWORD>(ERROR_SUCCESS));
    other.join();
    EXPECT_EQ(endFromOther, static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    // The value was written inside the transaction that the owner rolled back, so a query with
    // null buffers reports it as absent.
    EXPECT_EQ(seenByOther, ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(ConcurrencyTest, ReadTransactionKeepsItsSnapshotWhileAnotherProcessWrites) {
    std::map<std::string, std::string> env = {{"TARNWICK_SYSTEM_DB", storePath()}};
    ASSERT_EQ(
        tarnwick::testing::runProgram(kWorker, {"write", "SOFTWARE\\Snap", "A", "3"}, env).exitCode,
        0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Snap", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // Enumerates by index until the first error. On success size holds the name's length without
    // its terminator, so the string is built from exactly that many characters.
    auto names = [key] {
        std::vector<std::string> all;
        char name[64];
        for (DWORD i = 0;; ++i) {
            DWORD size = sizeof name;
            if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                return all;
            }
            all.emplace_back(name, size);
        }
    };

    // Inside the read transaction, both enumerations below see the store as it was at this point.
    ASSERT_EQ(TarnwickStore_BeginReadTransaction(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(names().size(), 3u);
    // The writer neither waits for this reader nor is seen by it.
    RunResult writer =
        tarnwick::testing::runProgram(kWorker, {"write", "SOFTWARE\\Snap", "B", "2"}, env);
    EXPECT_EQ(writer.exitCode, 0) << writer.err;
    EXPECT_EQ(names().size(), 3u);
    ASSERT_EQ(TarnwickStore_EndTransaction(FALSE), static_cast<DWORD>(ERROR_SUCCESS));

    // Outside a transaction an enumeration that is under way sees what was written meanwhile.
    char name[64];
    DWORD size = sizeof name;
    // With A0000 to A0002 and B0000, B0001 present in sorted order, index 4 is B0001. This shows
    // the two values written during the snapshot are visible once it ends.
    ASSERT_EQ(RegEnumValueA(key, 4, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "B0001");
    ASSERT_EQ(
        tarnwick::testing::runProgram(kWorker, {"write", "SOFTWARE\\Snap", "C", "1"}, env).exitCode,
        0);
    size = sizeof name;
    // After the worker adds C0000, index 5 now exists. An enumeration already under way therefore
    // picks up values written by another process between calls.
    ASSERT_EQ(RegEnumValueA(key, 5, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "C0000");
    RegCloseKey(key);
}

// Uses no store fixture. A new thread starts with last error 0, and its SetLastError(22) leaves
// the main thread's 11 untouched.
TEST(LastError, IsKeptPerThread) {
    SetLastError(11);
    DWORD inOther = 0;
    std::thread other([&] {
        inOther = GetLastError();
        SetLastError(22);
    });
    other.join();
    EXPECT_EQ(inOther, 0u);
    EXPECT_EQ(GetLastError(), 11u);
}

}  // namespace
