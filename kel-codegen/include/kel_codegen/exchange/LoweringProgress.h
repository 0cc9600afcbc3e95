// Where the running lowering is, published for a status line that another
// thread draws. The lowering only stores, with relaxed order; a reader may see
// the fields of neighbouring moments mixed, which a status line tolerates.
// Invariant: publishing never changes what the lowering computes, and a
// placement costs one plain store.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kel_codegen::exchange {

enum class ProgressStage : std::uint8_t {
  Scheduling,  ///< a lowering began, before its first stage
  Greedy,
  AlignmentRetry,
  MatchingWaves,
  Repair,
  Finish,
  Validation,
};

/// The stage's name on a status line, e.g. "alignment retry".
std::string_view progress_stage_name(ProgressStage stage);

/// One reading of the progress.
struct LoweringProgressReading {
  ProgressStage stage = ProgressStage::Scheduling;
  std::uint32_t placed = 0;   ///< placements of the current materialisation
  std::uint32_t total = 0;    ///< the phase's transfers
  std::uint32_t passes = 0;   ///< repair passes of this lowering
};

/// The process's one progress board. Several lowerings at once share it, and
/// then it shows whichever stored last.
class LoweringProgress {
 public:
  /// A lowering of `transfers` transfers begins: its stages and passes start again.
  static void begin(std::size_t transfers);
  /// `stage` begins; the placement count starts again.
  static void enter(ProgressStage stage);
  /// The current materialisation has placed `count` transfers.
  static void placed(std::size_t count) { placed_.store(static_cast<std::uint32_t>(count), std::memory_order_relaxed); }
  /// A repair pass ended.
  static void pass_done();
  static LoweringProgressReading read();

 private:
  static inline std::atomic<ProgressStage> stage_{ProgressStage::Scheduling};
  static inline std::atomic<std::uint32_t> placed_{0}, total_{0}, passes_{0};
};

}  // namespace kel_codegen::exchange
