#include "manager/app/errorlevels.h"

#include <algorithm>
#include <iterator>

namespace qat {
namespace {

struct StatusErrorlevel {
  Status::Code code;
  Errorlevel errorlevel;
};

// The failures that the batch operations and the lookup answer. The numbers
// of the compile's own results are kept where they do not clash with the
// errorlevels above (its "no database" was 200, that of a bad -P value).
constexpr StatusErrorlevel kStatusErrorlevels[] = {
    {Status::kOk, kExitOk},
    {Status::kNotFound, kExitNotFound},
    {Status::kCannotOpen, kExitCannotOpen},
    {Status::kCannotWrite, kExitCannotWrite},
    {Status::kBadFormat, kExitBadFormat},
    {Status::kValidationFailed, kExitValidationFailed},
    {Status::kBadSize, kExitBadSize},
    {Status::kSortFailed, kExitSortFailed},
    {Status::kIncomplete, kExitIncomplete},
    {Status::kNoMatch, kExitNoMatch},
};

}  // namespace

int status_errorlevel(const Status& status) {
  const auto* found =
      std::find_if(std::begin(kStatusErrorlevels), std::end(kStatusErrorlevels),
                   [&status](const StatusErrorlevel& row) { return row.code == status.code(); });
  return found != std::end(kStatusErrorlevels) ? found->errorlevel : kExitOperationFailed;
}

}  // namespace qat
