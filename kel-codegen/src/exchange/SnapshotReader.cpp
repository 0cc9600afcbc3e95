// Snapshot reading: input of the usual shape takes the fast path first;
// whatever that path gives up on is read by the careful reader from the start.
#include "kel_codegen/exchange/SnapshotReader.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>

#include "exchange/CarefulSnapshotReader.h"
#include "exchange/SnapshotFastPath.h"

namespace kel_codegen::exchange {

std::string SnapshotParseError::display() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::expected<ExchangeScheduleSnapshot, SnapshotParseError> parse_snapshot(std::string_view json,
                                                                           const SnapshotReadLimits& limits) {
  if (auto snapshot = fast_parse_snapshot(json, limits)) return std::move(*snapshot);
  return careful_parse_snapshot(json, limits);
}

std::expected<ExchangeScheduleSnapshot, SnapshotParseError> read_snapshot(std::FILE* file,
                                                                          const SnapshotReadLimits& limits) {
  // Only a regular file can be read again from where the fast path began.
  struct stat status {};
  if (::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
    if (const off_t start = ::ftello(file); start >= 0) {
      if (auto snapshot = fast_read_snapshot(file, limits)) return std::move(*snapshot);
      if (::fseeko(file, start, SEEK_SET) != 0) {
        const int error = errno;
        return std::unexpected(SnapshotParseError{
            fmt::format("read error: {} (os error {})", std::strerror(error), error), 1, 0});
      }
      std::clearerr(file);
    }
  }
  return careful_read_snapshot(file, limits);
}

}  // namespace kel_codegen::exchange
