// Temporary file, write checks and the final rename.
#include "ExportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace kel_tests {


std::expected<ExportFile, ErrorChain> ExportFile::create(std::string target) {
  // The process id in the name keeps two processes exporting the same target from sharing a
  // temporary. Keeping it beside the target keeps the final rename within one directory.
  std::string temporary = fmt::format("{}.{}.tmp", target, ::getpid());
  // Every creation error names the temporary path, not the target.
  const auto failure = [&](int error) {
    return std::unexpected(ErrorChain(os_error_text(error)).context(fmt::format("create {}", temporary)));
  };
  // A directory would only fail at the rename, after all the work.
  struct stat status {};
  if (::stat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return failure(EISDIR);
  // O_TRUNC empties a leftover temporary with the same name.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failure(errno);
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    // errno is saved first because close and unlink may overwrite it.
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return failure(error);
  }
  return ExportFile(std::move(target), std::move(temporary), file);
}

ExportFile::~ExportFile() { discard(); }

std::expected<void, ErrorChain> ExportFile::commit() {
  // Releasing first leaves file_ empty on every path. The destructor then neither closes the
  // stream again nor unlinks anything, and a second commit fails with "write".
  std::FILE* file = file_.release();
  if (file == nullptr) return std::unexpected(ErrorChain(fmt::format("write {}", temporary_)));
  // errno is cleared so that a stream error that sets no errno is reported as EIO rather than a
  // stale value.
  errno = 0;
  int error = 0;
  if (std::fflush(file) != 0 || std::ferror(file) != 0) error = errno != 0 ? errno : EIO;
  // Syncing before the rename means the target is replaced only by data already on disk.
  if (error == 0 && ::fsync(::fileno(file)) != 0) error = errno;
  // fclose runs even after an earlier failure, so the stream is always closed; the first error is
  // the one kept.
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary_.c_str());
    return std::unexpected(ErrorChain(os_error_text(error)).context(fmt::format("write {}", temporary_)));
  }
  // Only reached when every write step succeeded; the target is untouched until here.
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = errno;
    ::unlink(temporary_.c_str());
    return std::unexpected(
        ErrorChain(os_error_text(error)).context(fmt::format("rename {} to {}", temporary_, target_)));
  }
  return {};
}

// Does nothing once committed or moved from, because file_ is then empty.
void ExportFile::discard() {
  if (!file_) return;
  file_.reset();
  ::unlink(temporary_.c_str());
}

}  // namespace kel_tests
