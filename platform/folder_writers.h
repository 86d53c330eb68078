// The writer of folders, for the test that sweeps every writer
// (platform/testing/writer_registry.h): a folder made where there was none
// (make_directory), and a file put in it, as a run makes its home or work
// folder and then writes there.
#ifndef QAT_PLATFORM_FOLDER_WRITERS_H_
#define QAT_PLATFORM_FOLDER_WRITERS_H_

#include <vector>

#include "platform/testing/writer_registry.h"

namespace qat {

std::vector<Writer> folder_writers();

}  // namespace qat

#endif  // QAT_PLATFORM_FOLDER_WRITERS_H_
