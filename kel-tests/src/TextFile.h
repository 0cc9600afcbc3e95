// Reading a whole file into memory, for the documents the tools read back.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "kel_tests/ErrorChain.h"

namespace kel_tests {

/// The bytes of the file at `path`; the error is the operating system's
/// ("... (os error N)"), for the caller to name the file.
[[nodiscard]] std::expected<std::string, ErrorChain> read_text_file(const std::filesystem::path& path);

}  // namespace kel_tests
