// Checked writes of the report.
#include "ReportOutput.h"

#include <cerrno>


namespace kel_tests {

namespace {

std::unexpected<ErrorChain> write_failure(int error) {
  // A stream can fail without telling why; an I/O error is the honest cause.
  if (error == 0) error = EIO;
  return std::unexpected(ErrorChain(os_error_text(error)).context("write standard output"));
}

}  // namespace

std::expected<void, ErrorChain> write_output(std::FILE* out, std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::ferror(out)) return write_failure(errno);
  return {};
}

std::expected<void, ErrorChain> flush_output(std::FILE* out) {
  errno = 0;
  if (std::fflush(out) != 0 || std::ferror(out)) return write_failure(errno);
  return {};
}

}  // namespace kel_tests
