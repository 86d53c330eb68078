#include "manager/app/errorlevels.h"

#include <gtest/gtest.h>

#include <set>

namespace qat {
namespace {

// The numbers qatsm(1) documents for -E and -K; none of them may stand for
// something else qatsm ends with.
TEST(ErrorlevelsTest, EachFailureHasANumberOfItsOwn) {
  const struct {
    Status::Code code;
    int errorlevel;
  } cases[] = {
      {Status::kOk, 0},
      {Status::kNotFound, 112},
      {Status::kCannotOpen, 113},
      {Status::kCannotWrite, 114},
      {Status::kBadFormat, 120},
      {Status::kValidationFailed, 123},
      {Status::kBadSize, 124},
      {Status::kSortFailed, 125},
      {Status::kIncomplete, 116},
      {Status::kNoMatch, 117},
      {Status::kUnpackFailed, 119},  // no batch operation answers it
  };
  const std::set<int> others = {kExitNoTerminal,     kExitUsage,
                                kExitCloseFailed,    kExitBadOption,
                                kExitNoConfig,       kExitConfigUnopenable,
                                kExitConfigFormat,   kExitTemplateUnopenable,
                                kExitTemplateFormat, kExitViewNotWritten,
                                kExitNoMemory,       kExitLogFile,
                                kExitBadPurgeValue,  kExitNoIndex};
  std::set<int> seen;
  for (const auto& c : cases) {
    const int errorlevel = status_errorlevel(Status(c.code, "C:\\QAT\\DATABASE.DB", 16));
    EXPECT_EQ(errorlevel, c.errorlevel) << c.code;
    EXPECT_EQ(others.count(errorlevel), 0u) << errorlevel;
    EXPECT_TRUE(seen.insert(errorlevel).second) << errorlevel;
    EXPECT_TRUE(errorlevel < kExitSignalBase || errorlevel > kExitSignalBase + 64) << errorlevel;
  }
}

}  // namespace
}  // namespace qat
