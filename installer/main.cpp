// install: the driver installer's console program.
#include <iostream>
#include <string>
#include <vector>

#include "Installer.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tarnwick::installer::RunInstaller(args, std::cin, std::cout, std::cerr);
}
