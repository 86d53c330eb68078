// The writer of qat-config, for the test that sweeps every writer
// (platform/testing/writer_registry.h): an import that replaces the
// configuration while it holds the site's session log.
#ifndef QAT_CONFIG_TEXT_QAT_CONFIG_WRITERS_H_
#define QAT_CONFIG_TEXT_QAT_CONFIG_WRITERS_H_

#include <vector>

#include "platform/testing/writer_registry.h"

namespace qat {

std::vector<Writer> qat_config_writers();

}  // namespace qat

#endif  // QAT_CONFIG_TEXT_QAT_CONFIG_WRITERS_H_
