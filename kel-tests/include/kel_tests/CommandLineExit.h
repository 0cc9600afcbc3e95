// How a command line ends when it does not ask for a run. Kept apart from the
// parsers so that what uses parsed arguments does not compile the parser.
#pragma once

#include <string>

namespace kel_tests {

/// What the command line asks for when it is not a run: text for standard
/// output (help, version; exit 0) or a usage error for standard error (exit 2).
struct CommandLineExit {
  std::string text;
  int status = 0;
};

}  // namespace kel_tests
