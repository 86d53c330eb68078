// The check the fault sweep and the power cuts make of a file a job appends
// records to. For tests only.
#ifndef QAT_PLATFORM_TESTING_APPENDED_RECORDS_H_
#define QAT_PLATFORM_TESTING_APPENDED_RECORDS_H_

#include <cstddef>
#include <optional>
#include <string>

namespace qat {

// Whether `now` (nullopt: no file) is the file `before` or `after` a job
// (nullopt where it was not there), or the old bytes (none where there was
// no file) and whole records of record_size (0: no append, a replacement);
// records of `after`'s, in order, unless any_records.
inline bool appended_whole(size_t record_size, const std::optional<std::string>& before,
                           const std::optional<std::string>& after,
                           const std::optional<std::string>& now, bool any_records) {
  if (now == before || now == after) return true;
  if (record_size == 0 || !now || !after) return false;
  const size_t base = before ? before->size() : 0;
  return now->size() >= base && (!before || now->compare(0, base, *before) == 0) &&
         (any_records || after->compare(0, now->size(), *now) == 0) &&
         (now->size() - base) % record_size == 0;
}

}  // namespace qat

#endif  // QAT_PLATFORM_TESTING_APPENDED_RECORDS_H_
