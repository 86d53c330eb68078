// The writer of the disk log, for the test that sweeps every writer
// (platform/testing/writer_registry.h): a run's log block appended beside
// the board, with blocks that earlier runs left waiting and without, into
// a log that is not there yet, and kept while the board holds the log.
#ifndef QAT_PLATFORM_BOARD_SHARE_WRITERS_H_
#define QAT_PLATFORM_BOARD_SHARE_WRITERS_H_

#include <vector>

#include "platform/testing/writer_registry.h"

namespace qat {

std::vector<Writer> board_share_writers();

// The next start of a bench whose job appends to a disk log (`log`, as
// write_host takes it): the next run appends its block, which must begin a
// line of its own whatever a power cut left, after the log's text with no
// NUL; the log and its pending file are then put back as they were, less
// the NULs that ended them, which the next run drops, for the check.
bool next_log_block_begins_a_line(ScratchDrives& drives, const std::string& log);

}  // namespace qat

#endif  // QAT_PLATFORM_BOARD_SHARE_WRITERS_H_
