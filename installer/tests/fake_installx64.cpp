// A stand-in for the 64-bit installer of AMD64 systems, for tests: "installx64.exe -6 FILE".
// It copies the command file it was given to the file named by TARNWICK_FAKE_X64_LOG (a path of
// this machine), then answers in the same file as TARNWICK_FAKE_X64 says (for the installation
// command 'I', TARNWICK_FAKE_X64_INSTALL when it is set):
//   ok (default)  a complete answer: success      restart  success, restart needed
//   fail          failure with operation and message
//   exit3         no answer, exit code 3           none     deletes the file, exit code 0
//   badio / badcmd / short / huge / loose   a malformed answer (io specifier, command, cut, too
//                                           long, a number with more after it)
// It is a program of the simulated Windows machine, so it reaches the file through the Win32
// subset.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool readAll(const char* path, std::string& content) {
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[4096];
    DWORD got = 0;
    bool ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE;
    CloseHandle(file);
    content.assign(buffer, got);
    return ok;
}

bool writeAll(const char* path, const std::string& content) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                        nullptr) != FALSE;
    CloseHandle(file);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "-6") return 2;
    std::string command;
    if (!readAll(argv[2], command)) return 4;
    if (const char* log = std::getenv("TARNWICK_FAKE_X64_LOG")) {
        std::ofstream(log, std::ios::binary) << command;
    }
    // The command character is the second line.
    std::size_t first = command.find('\n');
    char kind = first != std::string::npos && first + 1 < command.size() ? command[first + 1] : '?';
    const char* modeText = kind == 'I' ? std::getenv("TARNWICK_FAKE_X64_INSTALL") : nullptr;
    if (modeText == nullptr) modeText = std::getenv("TARNWICK_FAKE_X64");
    std::string mode = modeText != nullptr ? modeText : "ok";
    std::string answer;
    if (mode == "ok") {
        answer = std::string("1\r\n") + kind + "\r\n0\r\n:\r\n0\r\n:\r\n0\r\n";
    } else if (mode == "restart") {
        answer = std::string("1\r\n") + kind + "\r\n1\r\n:\r\n0\r\n:\r\n0\r\n";
    } else if (mode == "fail") {
        answer =
            std::string("1\r\n") + kind +
            "\r\n0\r\nFailed to install the device node\r\n5\r\nThe 64-bit side gave up.\r\n1\r\n";
    } else if (mode == "exit3") {
        return 3;
    } else if (mode == "none") {
        DeleteFileA(argv[2]);
        return 0;
    } else if (mode == "badio") {
        answer = std::string("2\r\n") + kind + "\r\n0\r\n:\r\n0\r\n:\r\n0\r\n";
    } else if (mode == "badcmd") {
        answer = "1\r\nX\r\n0\r\n:\r\n0\r\n:\r\n0\r\n";
    } else if (mode == "short") {
        answer = std::string("1\r\n") + kind + "\r\n0\r\n:\r\n";
    } else if (mode == "loose") {
        answer = std::string("1\r\n") + kind + "\r\n1st\r\n:\r\n0\r\n:\r\n0\r\n";
    } else if (mode == "huge") {
        answer = std::string("1\r\n") + kind + "\r\n0\r\n" + std::string(5000, 'x') +
                 "\r\n0\r\n:\r\n0\r\n";
    } else {
        return 5;
    }
    return writeAll(argv[2], answer) ? 0 : 6;
}
