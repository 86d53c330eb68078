#include "formats/dup_database.h"

namespace qat {

SizeCheck check_database_sizes(int32_t db_size, int32_t index_size, bool high_perf) {
  if (db_size != 0 && db_size % 10 != 4) {
    return {-1, "Database file qvalid failed (%ld)", static_cast<long>(db_size % 10)};
  }
  if (index_size == 0) return {};
  const long excess = static_cast<long>(index_size) - 4L * bucket_count(high_perf);
  if (excess == 16) return {};
  return {-1, "Database index qvalid failed (%ld)", excess};
}

}  // namespace qat
