// The writers of the duplication database, for the test that sweeps every
// writer (platform/testing/writer_registry.h): the replacements (compile,
// purge, merge, repair), whose pair the next compile settles; the appends
// (add, import); the carry of the records a compile kept in QATTAIL.DB;
// and the block sums file a compile writes beside the pair.
#ifndef QAT_MANAGER_DUPDB_DUP_WRITERS_H_
#define QAT_MANAGER_DUPDB_DUP_WRITERS_H_

#include <vector>

#include "platform/testing/writer_registry.h"

namespace qat {

std::vector<Writer> dup_writers();

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_DUP_WRITERS_H_
