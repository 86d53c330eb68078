// The board protocol (platform/board_share.h) for an operation on a file the
// board writes too: each wait lasts up to op.settings.board_wait_seconds and
// says that it waits on the progress lines; where leases cannot be had it
// says so once, on standard error and in the log, with what the sysop can do.
#ifndef QAT_MANAGER_SESSION_BOARD_WAIT_H_
#define QAT_MANAGER_SESSION_BOARD_WAIT_H_

#include <string>

#include "manager/session/engine_context.h"
#include "platform/board_share.h"
#include "platform/file.h"

namespace qat {

class BoardWait : private BoardListener {
 public:
  BoardWait(const EngineContext& op, std::string path, SharedLayout layout);
  BoardWait(const BoardWait&) = delete;
  BoardWait& operator=(const BoardWait&) = delete;

  BoardShare& share() { return share_; }
  const BoardShare& share() const { return share_; }
  LeaseResult wait(File& file, LeaseKind kind) { return share_.wait(file, kind); }
  // Reports a wait that ended with the file still written by another program.
  void report_busy();
  const std::string& path() const { return share_.path(); }

 private:
  void waiting(const std::string& path) override;
  void cannot_watch(const std::string& path, int error) override;
  StopToken stop() const override;  // the operation's

  const EngineContext& op_;
  BoardShare share_;
};

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_BOARD_WAIT_H_
