// The phase listing of --list-phases: which phases a snapshot holds and how
// big each is, without scheduling any of them.
#pragma once

#include <expected>
#include <string>

#include "kel_codegen/exchange/ExchangeScheduleSnapshot.h"
#include "kel_tests/Arguments.h"
#include "kel_tests/ErrorChain.h"

namespace kel_tests {

/// "phase=ID transfers=N destinations=M", without its newline.
std::string phase_list_line(const kel_codegen::exchange::ExchangeScheduleProblem& problem);

/// Loads and validates the snapshot as a run does (so it fails the same way)
/// and prints one listing line per phase, in the snapshot's order.
[[nodiscard]] std::expected<void, ErrorChain> list_phases(const Arguments& args);

}  // namespace kel_tests
