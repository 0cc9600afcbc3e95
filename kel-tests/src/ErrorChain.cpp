// Rendering of the error report.
#include "kel_tests/ErrorChain.h"

#include <cstring>

#include <fmt/format.h>

namespace kel_tests {

// The first message is rendered as the error and the rest as causes. A single cause is unnumbered;
// several are numbered from 0. front() is read unchecked, so at least one message is required.
std::string ErrorChain::render() const {
  std::string out = fmt::format("Error: {}\n", messages_.front());
  const std::size_t causes = messages_.size() - 1;
  if (causes == 0) return out;
  out += "\nCaused by:\n";
  for (std::size_t i = 1; i < messages_.size(); ++i) {
    if (causes == 1)
      out += fmt::format("    {}\n", messages_[i]);
    else
      out += fmt::format("    {}: {}\n", i - 1, messages_[i]);
  }
  return out;
}

// The C library's description, followed by the raw error number.
std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

}  // namespace kel_tests
