// The writer of the disk log, for the test that sweeps every writer
// (platform/testing/writer_registry.h): a run's log block appended beside
// the board, with blocks that earlier runs left waiting and without.
#ifndef QAT_PLATFORM_BOARD_SHARE_WRITERS_H_
#define QAT_PLATFORM_BOARD_SHARE_WRITERS_H_

#include <vector>

#include "platform/testing/writer_registry.h"

namespace qat {

std::vector<Writer> board_share_writers();

}  // namespace qat

#endif  // QAT_PLATFORM_BOARD_SHARE_WRITERS_H_
