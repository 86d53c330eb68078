// The writer of a run's block in the disk log, for the test that sweeps
// every writer (platform/testing/writer_registry.h): a batch run from start
// to end, whose session log is copied into the disk log as one block with
// its exit line, or, for a run that failed, a block of its own.
#ifndef QAT_MANAGER_APP_SESSION_LOG_WRITERS_H_
#define QAT_MANAGER_APP_SESSION_LOG_WRITERS_H_

#include <vector>

#include "platform/testing/writer_registry.h"

namespace qat {

std::vector<Writer> session_log_writers();

}  // namespace qat

#endif  // QAT_MANAGER_APP_SESSION_LOG_WRITERS_H_
