// install: installs, configures and removes the Tarnwick Mirren driver of the Corvane boards.
//
//   install [-r] [-d working_directory] [-c config_options]
//
// Without options it asks for the driver's parameters on the console; -c takes them all from the
// command line; -r removes the driver. The dialogue and results go to standard output, errors to
// standard error; the exit code is 0 after a successful installation or removal (or when the user
// declines to overwrite an installation), else 1.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tarnwick::installer {

// Runs the program with args (without the program's name), reading answers from in. Every
// answer is one line: the first 299 characters count, the rest of a longer line is dropped. When
// the input ends before a question is answered the program stops with a message and exit code 1
// (the restart question then counts as answered "no").
int RunInstaller(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace tarnwick::installer
