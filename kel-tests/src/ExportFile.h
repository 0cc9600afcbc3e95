// An output file written whole or not at all: the text goes to a temporary
// file beside the target, which replaces the target only when committed.
// Invariant: until `commit` succeeds the target is untouched; a discarded or
// destroyed uncommitted file leaves no temporary file behind.
#pragma once

#include <cstdio>
#include <expected>
#include <memory>
#include <string>

#include "kel_tests/ErrorChain.h"

namespace kel_tests {

class ExportFile {
 public:
  /// Creates the temporary file for `target`; fails with "create {temporary}"
  /// and the OS error, or when `target` is a directory.
  [[nodiscard]] static std::expected<ExportFile, ErrorChain> create(std::string target);

  ExportFile(ExportFile&&) noexcept = default;
  ExportFile& operator=(ExportFile&&) noexcept = default;
  ~ExportFile();

  std::FILE* stream() const { return file_.get(); }
  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }

  /// Flushes, syncs and closes the temporary file and renames it onto the
  /// target; on any failure the temporary file is removed.
  [[nodiscard]] std::expected<void, ErrorChain> commit();

  /// Closes and removes the temporary file.
  void discard();

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  ExportFile(std::string target, std::string temporary, std::FILE* file)
      : target_(std::move(target)), temporary_(std::move(temporary)), file_(file) {}

  std::string target_;
  std::string temporary_;
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace kel_tests
