// The part of the Linux build's StoreTestSupport.h (platform/win32/tests) that the test programs
// of the Windows build use: a temporary folder, whole-file reads and writes, and a fixture with a
// private HKEY_LOCAL_MACHINE of its own (tarnwick_store.h). The debugger output goes where
// TARNWICK_DEBUG_OUTPUT says, as in the Linux build (see tarnwick_store.cpp).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <tarnwick_store.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::testing {

// A directory removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarnwick-store-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = buffer.data();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Each test gets its own HKEY_LOCAL_MACHINE.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(TarnwickStore_Open(nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    }
    void TearDown() override { TarnwickStore_Close(); }

    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
};

}  // namespace tarnwick::testing
