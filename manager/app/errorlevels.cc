#include "manager/app/errorlevels.h"

#include <algorithm>
#include <iterator>

namespace qat {
namespace {

struct StatusErrorlevel {
  Status::Code code;
  Errorlevel errorlevel;
};

// The failures of files that the batch operations and the lookup answer.
// The numbers of the compile's own results are kept where they do not clash
// with the errorlevels above (its "no database" was 200, that of a bad -P
// value).
constexpr StatusErrorlevel kStatusErrorlevels[] = {
    {Status::kOk, kExitOk},
    {Status::kNotFound, kExitNotFound},
    {Status::kCannotOpen, kExitCannotOpen},
    {Status::kCannotWrite, kExitCannotWrite},
    {Status::kBadFormat, kExitBadFormat},
    {Status::kBadSize, kExitBadSize},
    {Status::kNotDatabase, kExitBadSize},
    {Status::kNoMemory, kExitNoMemory},
};

}  // namespace

int errorlevel_of(const Status& status) {
  const auto* found =
      std::find_if(std::begin(kStatusErrorlevels), std::end(kStatusErrorlevels),
                   [&status](const StatusErrorlevel& row) { return row.code == status.code(); });
  return found != std::end(kStatusErrorlevels) ? found->errorlevel : kExitOperationFailed;
}

int errorlevel_of(const CompileResult& result) {
  if (!result.status.ok()) return errorlevel_of(result.status);
  switch (result.outcome) {
    case CompileOutcome::kDone:
      return kExitOk;
    case CompileOutcome::kValidationFailed:
      return kExitValidationFailed;
    case CompileOutcome::kSortFailed:
      return kExitSortFailed;
  }
  return kExitOperationFailed;
}

int errorlevel_of(const WalkResult& result) {
  if (!result.status.ok()) return errorlevel_of(result.status);
  switch (result.outcome) {
    case WalkOutcome::kWhole:
      return kExitOk;
    case WalkOutcome::kIncomplete:
      return kExitIncomplete;
    case WalkOutcome::kNoMatch:
      return kExitNoMatch;
  }
  return kExitOperationFailed;
}

int view_errorlevel_of(const Status& status) {
  switch (status.code()) {
    case Status::kOk:
      return kExitOk;
    case Status::kNoMemory:
      return kExitNoMemory;
    case Status::kCannotOpen:
      return kExitTemplateUnopenable;
    case Status::kCannotWrite:
      return kExitViewNotWritten;
    default:  // kBadFormat: the form or the responses
      return kExitTemplateFormat;
  }
}

}  // namespace qat
