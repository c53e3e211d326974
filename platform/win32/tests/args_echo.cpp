// A small program for the process tests: writes its arguments, one per line, and its working
// directory to the file named by ARGS_ECHO_OUT, waits ARGS_ECHO_SLEEP_MS, then ends with the exit
// code ARGS_ECHO_EXIT (or is ended by the signal ARGS_ECHO_SIGNAL).
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (const char* out = std::getenv("ARGS_ECHO_OUT")) {
        std::ofstream file(out, std::ios::binary);
        for (int i = 0; i < argc; ++i) file << argv[i] << "\n";
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr) file << "cwd=" << cwd << "\n";
    }
    if (const char* ms = std::getenv("ARGS_ECHO_SLEEP_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
    }
    if (const char* sig = std::getenv("ARGS_ECHO_SIGNAL")) std::raise(std::atoi(sig));
    const char* code = std::getenv("ARGS_ECHO_EXIT");
    return code != nullptr ? std::atoi(code) : 0;
}
