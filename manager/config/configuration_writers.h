// The writers of the configuration and its companion files, for the test
// that sweeps every writer (platform/testing/writer_registry.h): the save of
// the record, the File directories' write of the record and its
// directories, and a default companion file made whole or not at all.
#ifndef QAT_MANAGER_CONFIG_CONFIGURATION_WRITERS_H_
#define QAT_MANAGER_CONFIG_CONFIGURATION_WRITERS_H_

#include <vector>

#include "platform/testing/writer_registry.h"

namespace qat {

std::vector<Writer> configuration_writers();

}  // namespace qat

#endif  // QAT_MANAGER_CONFIG_CONFIGURATION_WRITERS_H_
