// Files, folders and environment of the Win32 subset: Windows paths inside the sandbox, this
// machine's drive read-only, links never followed, Windows' attribute and error conventions.
#include <tarnwick_system.h>
#include <unistd.h>
#include <windows.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "StoreTestSupport.h"

namespace {

using tarnwick::testing::readFile;
using tarnwick::testing::StoreTest;
using tarnwick::testing::writeFile;
namespace fs = std::filesystem;

// Fixture: SetUp saves the host working directory and SystemRoot, then unsets SystemRoot so the
// Windows directory takes its default, and reads the sandbox path. TearDown restores both after
// clearing armed failures.
class FilesTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        savedCwd_ = cwd;
        // Saved only when set. TearDown restores it only when the saved copy is non-empty, so a
        // variable that was empty before the test ends up unset afterwards.
        if (const char* root = std::getenv("SystemRoot")) savedRoot_ = root;
        ::unsetenv("SystemRoot");
        char buffer[PATH_MAX];
        // The return value is the length written, and the string is built from that length instead
        // of searching for the NUL.
        DWORD n = TarnwickSystem_GetSandboxPath(buffer, sizeof buffer);
        ASSERT_GT(n, 0u);
        sandbox_ = std::string(buffer, n);
        GetFileAttributesA("C:\\");  // drive C: exists from the first look
    }
    void TearDown() override {
        TarnwickFault_Clear();
        // Tests move the current directory with both chdir and SetCurrentDirectoryA. Restoring it
        // keeps the next test's relative host paths where they were.
        EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
        if (!savedRoot_.empty()) ::setenv("SystemRoot", savedRoot_.c_str(), 1);
        StoreTest::TearDown();
    }

    // Maps a path below the sandbox to a host path, e.g. "C/WINNT" becomes sandbox_ + "/C/WINNT".
    std::string host(const std::string& belowSandbox) const {
        return sandbox_ + "/" + belowSandbox;
    }

    // Writes content through the emulated calls and reports whether both the open and the write
    // succeeded. CREATE_ALWAYS replaces any existing file, and a handle that opened is closed
    // either way.
    static bool create(const char* path, const std::string& content = "x") {
        HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        bool ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written,
                            nullptr) != FALSE;
        CloseHandle(h);
        return ok;
    }
    // Yields the resolved path, or "error N" with the last error when the call fails or the result
    // does not fit. A mismatch then shows the error code inside the expectation itself.
    static std::string full(const char* path) {
        char buffer[MAX_PATH];
        DWORD n = GetFullPathNameA(path, sizeof buffer, buffer, nullptr);
        return n > 0 && n < sizeof buffer ? std::string(buffer, n)
                                          : "error " + std::to_string(GetLastError());
    }

    std::string sandbox_;
    std::string savedCwd_;
    std::string savedRoot_;
};

TEST_F(FilesTest, TheSandboxIsNamedAfterTheStoreAndHoldsTheWindowsFolders) {
    // The sandbox is the store path with ".drives" appended, and each drive letter is a folder
    // directly below it.
    EXPECT_EQ(sandbox_, storePath() + ".drives");
    for (const char* folder : {"C", "C/WINNT", "C/WINNT/inf", "C/WINNT/System32/drivers"}) {
        EXPECT_TRUE(fs::is_directory(host(folder))) << folder;
    }
    char windows[MAX_PATH];
    // The length excludes the NUL: "C:\WINNT" is 8 characters.
    EXPECT_EQ(GetWindowsDirectoryA(windows, sizeof windows), 8u);
    EXPECT_STREQ(windows, "C:\\WINNT");
    char system[MAX_PATH];
    EXPECT_EQ(GetSystemDirectoryA(system, 4), 18u);  // size needed, with the NUL
    // Repeated with a full-size buffer, because the 4-byte call above only reported the size and
    // left the buffer unusable.
    GetSystemDirectoryA(system, sizeof system);
    EXPECT_STREQ(system, "C:\\WINNT\\System32");
}

// Where Windows paths land: (path as given, path below the sandbox or error).
TEST_F(FilesTest, WindowsPathsMapIntoTheSandbox) {
    // The relative and drive-relative cases below resolve against this folder.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINNT\\inf"));
    struct Case {
        const char* path;
        const char* fullPath;
        const char* hostFile;  // below the sandbox
    };
    // The full path keeps the caller's spelling, but the host file lands in the folder's existing
    // spelling ("c:/winnt/INF" ends up in "C/WINNT/inf"). A leading backslash takes the current
    // drive, ".." stops at the root, and "." parts and trailing dots are dropped.
    const Case cases[] = {
        {"C:\\WINNT\\inf\\a.inf", "C:\\WINNT\\inf\\a.inf", "C/WINNT/inf/a.inf"},
        {"c:/winnt/INF/b.inf", "C:\\winnt\\INF\\b.inf", "C/WINNT/inf/b.inf"},
        {"\\rooted.txt", "C:\\rooted.txt", "C/rooted.txt"},
        {"/unix/style", "C:\\unix\\style", nullptr},
        {"relative.txt", "C:\\WINNT\\inf\\relative.txt", "C/WINNT/inf/relative.txt"},
        {"..\\up.txt", "C:\\WINNT\\up.txt", "C/WINNT/up.txt"},
        {"C:\\..\\..\\..\\clamped.txt", "C:\\clamped.txt", "C/clamped.txt"},
        {"C:\\WINNT\\.\\inf\\.\\dots.txt...", "C:\\WINNT\\inf\\dots.txt", "C/WINNT/inf/dots.txt"},
        {"C:drive-relative.txt", "C:\\WINNT\\inf\\drive-relative.txt",
         "C/WINNT/inf/drive-relative.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(full(c.path), c.fullPath);
        // A null host file means the path is only resolved, never created.
        if (c.hostFile == nullptr) continue;
        // Each file's content is the path as given, so reading it back shows which Windows path
        // reached which host file.
        ASSERT_TRUE(create(c.path, c.path)) << GetLastError();
        EXPECT_EQ(readFile(host(c.hostFile)), c.path);
    }
    LPSTR part = nullptr;
    char buffer[MAX_PATH];
    // 20 is the length of "C:\WINNT\inf\x\y.sys" without the NUL. part points into buffer at the
    // last path component.
    ASSERT_EQ(GetFullPathNameA("x\\y.sys", sizeof buffer, buffer, &part), 20u);
    EXPECT_STREQ(buffer, "C:\\WINNT\\inf\\x\\y.sys");
    EXPECT_STREQ(part, "y.sys");
    // When the 5-byte buffer is too small, the call returns the size needed including the NUL, 21,
    // instead of the length.
    EXPECT_EQ(GetFullPathNameA("x\\y.sys", 5, buffer, &part), 21u);
}

TEST_F(FilesTest, BadPathsAreRefused) {
    struct Case {
        std::string path;
        DWORD error;
    };
    // Reserved characters, tabs and wildcards give ERROR_INVALID_NAME, and server-share or device
    // paths give ERROR_BAD_PATHNAME. A 303-character name, past MAX_PATH, gives
    // ERROR_FILENAME_EXCED_RANGE. An empty path, an unknown drive or a missing folder gives
    // ERROR_PATH_NOT_FOUND.
    const Case cases[] = {
        {"C:\\a<b", ERROR_INVALID_NAME},
        {"C:\\a|b", ERROR_INVALID_NAME},
        {"C:\\a\tb", ERROR_INVALID_NAME},
        {"C:\\wild*", ERROR_INVALID_NAME},
        {"\\\\server\\share\\x", ERROR_BAD_PATHNAME},
        {"\\\\.\\PhysicalDrive0", ERROR_BAD_PATHNAME},
        {"C:\\" + std::string(300, 'a'), ERROR_FILENAME_EXCED_RANGE},
        {"", ERROR_PATH_NOT_FOUND},
        {"D:\\no-such-drive.txt", ERROR_PATH_NOT_FOUND},
        {"C:\\no\\such\\folder.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Resetting first means a stale error left by the previous case cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(CreateFileA(c.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(FilesTest, ThisMachinesDriveIsReadOnly) {
    std::string file = dir().file("outside.txt");
    writeFile(file, "outside");
    // The host path is reached as drive Z: with slashes turned into backslashes, e.g.
    // "/tmp/d/outside.txt" becomes "Z:\tmp\d\outside.txt".
    std::string windows = "Z:" + file;
    for (char& c : windows) c = c == '/' ? '\\' : c;

    // Reading through Z: works; only changes are refused.
    HANDLE h = CreateFileA(windows.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[16];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "outside");
    CloseHandle(h);

    const std::string copyTarget = windows + ".copy";
    const std::string folder = "Z:" + dir().path() + "\\made";
    struct Attempt {
        const char* name;
        BOOL result;
    };
    // Each call runs while the array is initialized, in the listed order, and its result is
    // captured before any check.
    const Attempt attempts[] = {
        {"delete", DeleteFileA(windows.c_str())},
        {"attributes", SetFileAttributesA(windows.c_str(), FILE_ATTRIBUTE_READONLY)},
        {"copy", CopyFileA("C:\\WINNT\\nothing", copyTarget.c_str(), FALSE)},
        {"folder", CreateDirectoryA(folder.c_str(), nullptr)},
        {"write", CreateFileA(windows.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr) != INVALID_HANDLE_VALUE},
    };
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.name);
        EXPECT_FALSE(a.result);
    }
    // The source exists this time, so the copy can fail only because of the Z: target, and it
    // reports ERROR_WRITE_PROTECT.
    ASSERT_TRUE(create("C:\\source.txt"));
    EXPECT_FALSE(CopyFileA("C:\\source.txt", copyTarget.c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
    // The host file keeps its content, and neither the copy nor the folder appeared on the host.
    EXPECT_EQ(readFile(file), "outside");
    EXPECT_FALSE(fs::exists(file + ".copy"));
    EXPECT_FALSE(fs::exists(dir().file("made")));
}

TEST_F(FilesTest, TheCurrentDirectoryIsAWindowsPath) {
    char buffer[MAX_PATH];
    // Changed on the host with chdir; GetCurrentDirectoryA must report it as the matching Z: path.
    ASSERT_EQ(::chdir(dir().path().c_str()), 0);
    std::string expected = "Z:" + dir().path();
    for (char& c : expected) c = c == '/' ? '\\' : c;
    // On success the return value is the length without the NUL.
    ASSERT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    // With a 3-byte buffer the return value is the size needed, the length plus 1 for the NUL.
    EXPECT_EQ(GetCurrentDirectoryA(3, buffer), expected.size() + 1);

    // Accepted in any letter case; the directory read back uses the existing folders' spelling.
    ASSERT_TRUE(SetCurrentDirectoryA("c:\\winnt\\SYSTEM32"));
    ASSERT_GT(GetCurrentDirectoryA(sizeof buffer, buffer), 0u);
    EXPECT_STREQ(buffer, "C:\\WINNT\\System32");  // the folder's own spelling
    // A missing folder gives ERROR_FILE_NOT_FOUND, while naming a file instead of a folder gives
    // ERROR_DIRECTORY.
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\WINNT\\missing"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(create("C:\\plain.txt"));
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\plain.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(FilesTest, LinksInsideTheSandboxAreNeverFollowed) {
    std::string outside = dir().file("outside");
    fs::create_directories(outside);
    writeFile(outside + "/secret.txt", "secret");
    // The links are made straight on the host inside the sandbox, and they point outside it.
    fs::create_directory_symlink(outside, host("C/link"));
    fs::create_symlink(outside + "/secret.txt", host("C/filelink.txt"));

    // Attributes describe the link itself: a folder link reads as reparse point plus directory, a
    // file link as reparse point alone.
    EXPECT_EQ(GetFileAttributesA("C:\\link"),
              FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA("C:\\filelink.txt"), FILE_ATTRIBUTE_REPARSE_POINT);
    // Any path that passes through a link is refused with ERROR_CANT_ACCESS_FILE. Deleting,
    // opening, copying and searching through a link all fail the same way.
    EXPECT_EQ(GetFileAttributesA("C:\\link\\secret.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
    EXPECT_FALSE(DeleteFileA("C:\\link\\secret.txt"));
    EXPECT_EQ(CreateFileA("C:\\filelink.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CopyFileA("C:\\filelink.txt", "C:\\copy.txt", FALSE));
    WIN32_FIND_DATAA found;
    EXPECT_EQ(FindFirstFileA("C:\\link\\*", &found), INVALID_HANDLE_VALUE);

    // Removing a link removes the link only.
    EXPECT_TRUE(DeleteFileA("C:\\filelink.txt"));
    // RemoveDirectoryA removes the folder link even though its target is not empty.
    EXPECT_TRUE(RemoveDirectoryA("C:\\link"));
    EXPECT_FALSE(fs::exists(host("C/link")));
    // The target outside the sandbox keeps its content.
    EXPECT_EQ(readFile(outside + "/secret.txt"), "secret");
}

TEST_F(FilesTest, ReadOnlyFilesAreProtectedUntilTheAttributeIsCleared) {
    ASSERT_TRUE(create("C:\\ro.txt", "keep"));
    ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    // The result is exactly the read-only bit, with no other attribute set.
    EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(DeleteFileA("C:\\ro.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(create("C:\\other.txt", "other"));
    // Overwriting a read-only file by copy is refused, as is opening it for writing, and its
    // content stays "keep".
    EXPECT_FALSE(CopyFileA("C:\\other.txt", "C:\\ro.txt", FALSE));
    EXPECT_EQ(CreateFileA("C:\\ro.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(readFile(host("C/ro.txt")), "keep");
    // A copy keeps the attribute.
    ASSERT_TRUE(CopyFileA("C:\\ro.txt", "C:\\ro-copy.txt", TRUE));
    EXPECT_EQ(GetFileAttributesA("C:\\ro-copy.txt"), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
    // Clearing the bit makes the file read as FILE_ATTRIBUTE_NORMAL, and deleting it then
    // succeeds.
    EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileA("C:\\ro.txt"));
    EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, CreateFileDispositions) {
    struct Case {
        DWORD disposition;
        DWORD access;
        bool exists;
        bool opens;
        DWORD lastError;
    };
    // CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file but leave ERROR_ALREADY_EXISTS.
    // Other successes set ERROR_SUCCESS. TRUNCATE_EXISTING needs GENERIC_WRITE and gives
    // ERROR_INVALID_PARAMETER with read access even when the file exists, and a disposition
    // outside the defined ones is refused the same way.
    const Case cases[] = {
        {CREATE_NEW, GENERIC_WRITE, false, true, ERROR_SUCCESS},
        {CREATE_NEW, GENERIC_WRITE, true, false, ERROR_FILE_EXISTS},
        {CREATE_ALWAYS, GENERIC_WRITE, true, true, ERROR_ALREADY_EXISTS},
        {CREATE_ALWAYS, GENERIC_WRITE, false, true, ERROR_SUCCESS},
        {OPEN_EXISTING, GENERIC_READ, false, false, ERROR_FILE_NOT_FOUND},
        {OPEN_EXISTING, GENERIC_READ, true, true, ERROR_SUCCESS},
        {OPEN_ALWAYS, GENERIC_WRITE, true, true, ERROR_ALREADY_EXISTS},
        {OPEN_ALWAYS, GENERIC_WRITE, false, true, ERROR_SUCCESS},
        {TRUNCATE_EXISTING, GENERIC_READ, true, false, ERROR_INVALID_PARAMETER},
        {TRUNCATE_EXISTING, GENERIC_WRITE, false, false, ERROR_FILE_NOT_FOUND},
        {9, GENERIC_WRITE, false, false, ERROR_INVALID_PARAMETER},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        // Each case gets its own file ("C:\case0.txt", "C:\case1.txt", ...), so a file created for
        // one case never affects the next.
        std::string path = "C:\\case" + std::to_string(n++) + ".txt";
        if (c.exists) {
            ASSERT_TRUE(create(path.c_str(), "old"));
        }
        // The 12345 marker shows that every call, successful or not, writes the last error.
        SetLastError(12345);
        HANDLE h = CreateFileA(path.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), c.lastError);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
    }
    // Reading and writing, size, end of file.
    ASSERT_TRUE(create("C:\\data.bin", std::string("abc\0def", 7)));
    HANDLE h = CreateFileA("C:\\data.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // high starts at 7, so the check shows the call writes 0 into it.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 7u);
    EXPECT_EQ(high, 0u);
    char buffer[16];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), std::string("abc\0def", 7));
    // A read at end of file succeeds and returns 0 bytes.
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 0u);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));  // opened for reading only
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(h));
    // Closing the same handle a second time fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, FoldersCopiesAndSearches) {
    ASSERT_TRUE(CreateDirectoryA("C:\\pkg", nullptr));
    // Names compare without case, so "c:\PKG" finds the existing "C:\pkg" and reports
    // ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(CreateDirectoryA("c:\\PKG", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The parent folder must exist.
    EXPECT_FALSE(CreateDirectoryA("C:\\no\\pkg", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    for (const char* name :
         {"C:\\pkg\\OEM1.INF", "C:\\pkg\\oem2.inf", "C:\\pkg\\oem2.pnf", "C:\\pkg\\other.inf"}) {
        ASSERT_TRUE(create(name));
    }
    // A folder whose name matches the INF patterns, so searches must list folders as well.
    ASSERT_TRUE(CreateDirectoryA("C:\\pkg\\oem3.inf", nullptr));

    // Collects each match, with "/" appended for folders. When the first lookup fails it returns a
    // single "error N" entry. After a full enumeration it checks that the end was reported as
    // ERROR_NO_MORE_FILES and that FindClose succeeds.
    auto names = [](const char* pattern) {
        std::vector<std::string> out;
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA(pattern, &data);
        if (h == INVALID_HANDLE_VALUE) {
            out.push_back("error " + std::to_string(GetLastError()));
            return out;
        }
        do {
            out.push_back(std::string(data.cFileName) +
                          ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "/" : ""));
        } while (FindNextFileA(h, &data));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(h));
        return out;
    };
    // Patterns match without case, so "OEM1.INF" matches "oem*.inf". The expected lists are
    // compared in order, with "." and ".." first in a subfolder.
    EXPECT_EQ(names("C:\\pkg\\oem*.inf"),
              (std::vector<std::string>{"OEM1.INF", "oem2.inf", "oem3.inf/"}));
    EXPECT_EQ(names("C:\\pkg\\*"),
              (std::vector<std::string>{"./", "../", "OEM1.INF", "oem2.inf", "oem2.pnf",
                                        "oem3.inf/", "other.inf"}));
    // ? stands for exactly one character.
    EXPECT_EQ(names("C:\\pkg\\o?m2.*"), (std::vector<std::string>{"oem2.inf", "oem2.pnf"}));
    // No match in an existing folder gives ERROR_FILE_NOT_FOUND, and a missing folder gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(names("C:\\pkg\\none*"),
              std::vector<std::string>{"error " + std::to_string(ERROR_FILE_NOT_FOUND)});
    EXPECT_EQ(names("C:\\nope\\*"),
              std::vector<std::string>{"error " + std::to_string(ERROR_PATH_NOT_FOUND)});
    std::vector<std::string> root = names("C:\\*");
    EXPECT_EQ(std::count(root.begin(), root.end(), "./"), 0);  // not at a drive's root

    // RemoveDirectoryA refuses a non-empty folder, a file (ERROR_DIRECTORY) and the drive root.
    // DeleteFileA refuses a folder, which only RemoveDirectoryA removes.
    EXPECT_FALSE(RemoveDirectoryA("C:\\pkg"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(RemoveDirectoryA("C:\\pkg\\oem2.inf"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_FALSE(RemoveDirectoryA("C:\\"));
    EXPECT_FALSE(DeleteFileA("C:\\pkg\\oem3.inf"));
    EXPECT_TRUE(RemoveDirectoryA("C:\\pkg\\oem3.inf"));

    // With TRUE an existing target gives ERROR_FILE_EXISTS; with FALSE it is overwritten.
    EXPECT_FALSE(CopyFileA("C:\\pkg\\oem2.inf", "C:\\pkg\\other.inf", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_TRUE(CopyFileA("C:\\pkg\\oem2.inf", "C:\\pkg\\other.inf", FALSE));
    EXPECT_FALSE(CopyFileA("C:\\pkg\\missing", "C:\\pkg\\x", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, TemporaryFilesAreNewAndUnique) {
    char first[MAX_PATH], second[MAX_PATH];
    // The prefix is cut to its first three characters, as the "C:\WINNT\ins" check shows. A folder
    // given with or without a trailing backslash yields the same form.
    UINT a = GetTempFileNameA("C:\\WINNT", "instlib", 0, first);
    UINT b = GetTempFileNameA("C:\\WINNT\\", "ins", 0, second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_STRNE(first, second);
    EXPECT_EQ(std::string(first).rfind("C:\\WINNT\\ins", 0), 0u);
    EXPECT_TRUE(std::string(first).ends_with(".tmp"));
    // With number 0 a new unique name is chosen and the file is created.
    EXPECT_NE(GetFileAttributesA(first), INVALID_FILE_ATTRIBUTES);
    // A given number only builds the name.
    EXPECT_EQ(GetTempFileNameA("C:\\X", "abc", 0x1A2B, first), 0x1A2Bu);
    // The number is written in hex after the prefix, and the folder C:\X need not exist: "abc" +
    // "1A2B" + ".tmp".
    EXPECT_STREQ(first, "C:\\X\\abc1A2B.tmp");
    // Z: is read-only, so creating the temporary file there fails with ERROR_WRITE_PROTECT.
    EXPECT_EQ(GetTempFileNameA("Z:\\tmp", "ins", 0, first), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
    char path[MAX_PATH];
    ::setenv("TMP", "C:\\TEMP\\", 1);
    // TMP is returned as given. With TMP, TEMP and USERPROFILE all unset, the Windows directory is
    // used, with a trailing backslash.
    ASSERT_GT(GetTempPathA(sizeof path, path), 0u);
    EXPECT_STREQ(path, "C:\\TEMP\\");
    ::unsetenv("TMP");
    ::unsetenv("TEMP");
    ::unsetenv("USERPROFILE");
    ASSERT_GT(GetTempPathA(sizeof path, path), 0u);
    EXPECT_STREQ(path, "C:\\WINNT\\");
}

TEST_F(FilesTest, EnvironmentVariablesIgnoreCase) {
    char buffer[64];
    ::setenv("TarnwickTestVar", "value", 1);
    // The name matches without case, and the return value is the length without the NUL, 5 for
    // "value".
    EXPECT_EQ(GetEnvironmentVariableA("TARNWICKTESTVAR", buffer, sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "value");
    // A 3-byte buffer is too small, so the call returns the size needed including the NUL, 6.
    EXPECT_EQ(GetEnvironmentVariableA("tarnwicktestvar", buffer, 3), 6u);
    EXPECT_TRUE(SetEnvironmentVariableA("TARNWICKTESTVAR", "other"));
    EXPECT_STREQ(std::getenv("TarnwickTestVar"), "other");  // keeps its spelling
    // A null value deletes the variable, matched without case.
    EXPECT_TRUE(SetEnvironmentVariableA("tarnwickTestVar", nullptr));
    EXPECT_EQ(GetEnvironmentVariableA("TarnwickTestVar", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    ::setenv("TarnwickEmpty", "", 1);
    // An empty variable also returns 0, but it sets ERROR_SUCCESS, which tells it apart from a
    // missing one. The 99 shows the reset happened.
    SetLastError(99);
    EXPECT_EQ(GetEnvironmentVariableA("TarnwickEmpty", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    ::unsetenv("TarnwickEmpty");

    // The Windows directory follows SystemRoot when it is set and not empty.
    struct Case {
        const char* root;
        const char* windows;
    };
    // The drive letter is raised to upper case, slashes become backslashes and the trailing one is
    // dropped: "c:/windows/" gives "C:\windows". An empty value falls back to "C:\WINNT".
    const Case cases[] = {
        {"D:\\WIN", "D:\\WIN"}, {"", "C:\\WINNT"}, {"c:/windows/", "C:\\windows"}};
    for (const auto& c : cases) {
        ::setenv("SystemRoot", c.root, 1);
        char windows[MAX_PATH];
        ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
        EXPECT_STREQ(windows, c.windows);
    }
    ::unsetenv("SystemRoot");
}

// Every file and environment function can be made to fail, and then changes nothing.
TEST_F(FilesTest, SimulatedFailures) {
    ASSERT_TRUE(create("C:\\f.txt"));
    struct Case {
        const char* name;
        std::function<bool()> call;  // true when the call failed
    };
    char buffer[MAX_PATH];
    WIN32_FIND_DATAA data;
    // The by-reference lambdas share buffer and data, which stay alive because the lambdas run
    // only inside the loop below.
    const Case cases[] = {
        {"CreateFileA",
         [] {
             return CreateFileA("C:\\g.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr) ==
                    INVALID_HANDLE_VALUE;
         }},
        {"DeleteFileA", [] { return !DeleteFileA("C:\\f.txt"); }},
        {"CopyFileA", [] { return !CopyFileA("C:\\f.txt", "C:\\h.txt", FALSE); }},
        {"CreateDirectoryA", [] { return !CreateDirectoryA("C:\\d", nullptr); }},
        {"GetFileAttributesA",
         [] { return GetFileAttributesA("C:\\f.txt") == INVALID_FILE_ATTRIBUTES; }},
        {"SetFileAttributesA",
         [] { return !SetFileAttributesA("C:\\f.txt", FILE_ATTRIBUTE_READONLY); }},
        {"FindFirstFileA", [&] { return FindFirstFileA("C:\\*", &data) == INVALID_HANDLE_VALUE; }},
        {"GetFullPathNameA",
         [&] { return GetFullPathNameA("x", sizeof buffer, buffer, nullptr) == 0; }},
        {"GetCurrentDirectoryA", [&] { return GetCurrentDirectoryA(sizeof buffer, buffer) == 0; }},
        {"SetCurrentDirectoryA", [] { return !SetCurrentDirectoryA("C:\\WINNT"); }},
        {"GetEnvironmentVariableA",
         [&] { return GetEnvironmentVariableA("PATH", buffer, sizeof buffer) == 0; }},
        {"SetEnvironmentVariableA", [] { return !SetEnvironmentVariableA("TarnwickX", "1"); }},
        {"GetTempFileNameA", [&] { return GetTempFileNameA("C:\\", "ins", 0, buffer) == 0; }},
        {"GetWindowsDirectoryA", [&] { return GetWindowsDirectoryA(buffer, sizeof buffer) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the next call is armed, so exactly the call under test fails. Failed == 1 shows it
        // made no second armed call, and Clear resets the count before the next case.
        TarnwickFault_Arm(1, 1, ERROR_DISK_FULL);
        SetLastError(0);
        EXPECT_TRUE(c.call());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
        EXPECT_EQ(TarnwickFault_Failed(), 1u);
        TarnwickFault_Clear();
    }
    // After every case: f.txt still exists and is not read-only even though the delete and
    // attribute cases ran, g.txt and the folder d were never created, and TarnwickX was never set.
    EXPECT_EQ(GetFileAttributesA("C:\\f.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesA("C:\\g.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("C:\\d"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(std::getenv("TarnwickX"), nullptr);
}

}  // namespace
