// The writer of qat-inspect's verdict in the disk log (-L), for the test
// that sweeps every writer (platform/testing/writer_registry.h): a check of
// a compiled pair, sound or damaged, whose verdict goes into a log the board
// began, or into one not there yet, or waits beside a log the board holds.
#ifndef QAT_INSPECT_INSPECT_WRITERS_H_
#define QAT_INSPECT_INSPECT_WRITERS_H_

#include <vector>

#include "platform/testing/writer_registry.h"

namespace qat {

std::vector<Writer> inspect_writers();

}  // namespace qat

#endif  // QAT_INSPECT_INSPECT_WRITERS_H_
