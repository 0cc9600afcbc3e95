// Whole-file reading through stdio, with the failing call's errno kept.
#include "TextFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace kel_tests {

std::expected<std::string, ErrorChain> read_text_file(const std::filesystem::path& path) {
  // Builds the error text as strerror's message followed by the number, e.g. "No such file or
  // directory (os error 2)", which is the form the header promises.
  const auto os_error = [](int error) {
    return std::unexpected(ErrorChain(fmt::format("{} (os error {})", std::strerror(error), error)));
  };
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) return os_error(errno);
  std::string text;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  // errno is taken before fclose, which may change it; a clean end of file gives 0 and the text is
  // returned.
  const int error = std::ferror(stream) ? errno : 0;
  std::fclose(stream);
  if (error != 0) return os_error(error);
  return text;
}

}  // namespace kel_tests
