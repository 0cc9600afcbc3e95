// Writing the report to standard output, where a failed write or flush is an
// error of the run: figures that never reached their reader must not end in
// a successful exit.
#pragma once

#include <cstdio>
#include <expected>
#include <string_view>

#include "kel_tests/ErrorChain.h"

namespace kel_tests {

/// Writes `text` to `out`; a short write fails with "write standard output"
/// and the operating system's error as its cause.
[[nodiscard]] std::expected<void, ErrorChain> write_output(std::FILE* out, std::string_view text);

/// Flushes `out`, failing like write_output. The report is flushed after
/// every phase line, so finished phases survive a later failure or kill.
[[nodiscard]] std::expected<void, ErrorChain> flush_output(std::FILE* out);

}  // namespace kel_tests
