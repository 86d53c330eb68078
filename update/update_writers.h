// The writer of qat-update, for the test that sweeps every writer
// (platform/testing/writer_registry.h): the converted configuration, over a
// new file that exists and over none.
#ifndef QAT_UPDATE_UPDATE_WRITERS_H_
#define QAT_UPDATE_UPDATE_WRITERS_H_

#include <vector>

#include "platform/testing/writer_registry.h"

namespace qat {

std::vector<Writer> update_writers();

}  // namespace qat

#endif  // QAT_UPDATE_UPDATE_WRITERS_H_
