// An error with the context messages wrapped around it: the outermost message
// first, then each underlying cause down to the root. A chain that starts from
// a lowering error keeps that value, so the report can say what kind it was.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kel_codegen/exchange/ExchangeLoweringError.h"

namespace kel_tests {

class ErrorChain {
 public:
  explicit ErrorChain(std::string message) { messages_.push_back(std::move(message)); }
  /// A chain whose root is `error`, shown by its message.
  explicit ErrorChain(kel_codegen::exchange::ExchangeLoweringError error) : ErrorChain(error.message()) {
    lowering_error_.emplace(std::move(error));
  }

  /// Wraps this error in `context`, which becomes the outermost message.
  ErrorChain context(std::string context) && {
    messages_.insert(messages_.begin(), std::move(context));
    return std::move(*this);
  }

  const std::string& message() const { return messages_.front(); }
  const std::vector<std::string>& messages() const { return messages_; }
  /// The lowering error the chain started from; absent for the driver's own
  /// errors (and those of the system or the JSON reader).
  const std::optional<kel_codegen::exchange::ExchangeLoweringError>& lowering_error() const {
    return lowering_error_;
  }

  /// The report: "Error: ", the message, then a "Caused by:" block listing
  /// the causes (numbered from 0 when there are two or more).
  std::string render() const;

 private:
  std::vector<std::string> messages_;
  std::optional<kel_codegen::exchange::ExchangeLoweringError> lowering_error_;
};

/// An operating-system error as a cause: its text and its number, e.g.
/// "No such file or directory (os error 2)".
std::string os_error_text(int error);

}  // namespace kel_tests
