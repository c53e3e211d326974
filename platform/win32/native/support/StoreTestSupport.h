// The part of the Linux build's StoreTestSupport.h (platform/win32/tests) that the test programs
// of the Windows build use: the file helpers of TestFiles.h, and a fixture with a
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

// The same temporary folder and file helpers as the Linux build's.
#include "../../tests/TestFiles.h"

namespace tarnwick::testing {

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
