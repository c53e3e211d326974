// Unloading a library whose static destructor joins a thread of its own, while that thread makes
// its first call into the subset (unload_module.cpp). The thread that unloads holds the loader's
// lock meanwhile: a call that needed it (a thread-local with a destructor, registered at its first
// use in a thread, takes it) would wait for ever.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <tarnwick_store.h>
#include <unistd.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "TestFiles.h"

namespace {

using tarnwick::testing::TempDir;

const char* const kModule = UNLOAD_MODULE_PATH;

LONG g_workerResult = -1;

void recordWorkerResult(LONG result) {
    g_workerResult = result;
}

// What the child process found, as its exit code.
enum Outcome { kUnloaded, kNoStore, kNoModule, kWorkerFailed, kNotUnloaded };

const char* describe(int outcome) {
    switch (outcome) {
        case kNoStore:
            return "the store could not be opened";
        case kNoModule:
            return "the module could not be loaded";
        case kWorkerFailed:
            return "the worker's registry call failed or did not happen";
        case kNotUnloaded:
            return "dlclose failed";
        default:
            return "unexpected exit code";
    }
}

// In the child: the store opened and the worker's key made on this thread, then the module loaded,
// its worker started, and the module unloaded.
Outcome unloadWhileTheWorkerMakesItsFirstCall(const std::string& store) {
    if (TarnwickStore_Open(store.c_str()) != ERROR_SUCCESS) return kNoStore;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Unload", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return kNoStore;
    }
    RegCloseKey(key);
    void* module = dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return kNoModule;
    using Start = void (*)(void (*)(LONG));
    auto start = reinterpret_cast<Start>(dlsym(module, "unload_module_start"));
    if (start == nullptr) return kNoModule;
    start(&recordWorkerResult);
    if (dlclose(module) != 0) return kNotUnloaded;
    return g_workerResult == ERROR_SUCCESS ? kUnloaded : kWorkerFailed;
}

TEST(Unload, AThreadJoinedWhileItsLibraryIsUnloadedMakesItsFirstStoreCall) {
    TempDir dir;
    const std::string store = dir.file("system.db");
    ::setenv("TARNWICK_SYSTEM_DB", store.c_str(), 1);
    // In a child process, so that a hang ends the child, not this test program.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) _exit(unloadWhileTheWorkerMakesItsFirstCall(store));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "unloading hung: the worker's first store call waited for the loader's lock";
    }
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kUnloaded) << describe(WEXITSTATUS(status));
}

}  // namespace
