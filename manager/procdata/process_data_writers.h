// The writers of the process data file, for the test that sweeps every
// writer (platform/testing/writer_registry.h): its initialization, the
// tagging-list save, and the carry of what the board wrote to an old file
// that a run killed after its rename left under its second name.
#ifndef QAT_MANAGER_PROCDATA_PROCESS_DATA_WRITERS_H_
#define QAT_MANAGER_PROCDATA_PROCESS_DATA_WRITERS_H_

#include <vector>

#include "platform/testing/writer_registry.h"

namespace qat {

std::vector<Writer> process_data_writers();

}  // namespace qat

#endif  // QAT_MANAGER_PROCDATA_PROCESS_DATA_WRITERS_H_
