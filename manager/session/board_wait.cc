/*
 * Registers this object as the listener of a board share on one path: the share calls back to
 * print the waiting line, report a file it cannot watch and read the operation's stop token, while
 * report_busy names the shared path in an error.
 */
#include "manager/session/board_wait.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace qat {

// The wait is board_wait_seconds, negative taken as zero, converted to ticks in 64 bits and capped
// at INT32_MAX so the int cast cannot overflow. op_ is declared before share_, so it is set before
// the share gets *this.
BoardWait::BoardWait(const EngineContext& op, std::string path, SharedLayout layout)
    : op_(op),
      share_(op.fs.share_with_board(
          std::move(path), layout,
          static_cast<int>(std::min<int64_t>(
              int64_t{std::max(op.settings.board_wait_seconds, 0)} * kTicksPerSecond, INT32_MAX)),
          *this)) {}

void BoardWait::waiting(const std::string& path) {
  op_.progress.print(" Waiting for another program to close %s...\n", path.c_str());
}

void BoardWait::cannot_watch(const std::string& path, int error) {
  op_.reporter.report_unwatched(path, error);
}

StopToken BoardWait::stop() const {
  return op_.stop;
}

// The path comes from the share, as passed to the constructor.
void BoardWait::report_busy() {
  op_.reporter.report(kError, "'%s' is being written by another program", path().c_str());
}

}  // namespace qat
