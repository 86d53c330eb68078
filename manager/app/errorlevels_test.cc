#include "manager/app/errorlevels.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qat {
namespace {

// The numbers qatsm(1) documents for -E, -K and -D: of a failure of a file,
// and of the outcomes of the compile's and the walk's rooms. None of them
// may stand for something else qatsm ends with.
TEST(ErrorlevelsTest, EachFailureHasANumberOfItsOwn) {
  const std::string database = "C:\\QAT\\DATABASE.DB";
  const struct {
    const char* failure;
    int errorlevel;
    int expected;
  } cases[] = {
      {"ok", errorlevel_of(Status()), 0},
      {"not found", errorlevel_of(Status(Status::kNotFound, database, 2)), 112},
      {"cannot open", errorlevel_of(Status(Status::kCannotOpen, database, 13)), 113},
      {"cannot write", errorlevel_of(Status(Status::kCannotWrite, database, 28)), 114},
      {"bad format", errorlevel_of(Status(Status::kBadFormat, database)), 120},
      {"bad size", errorlevel_of(Status(Status::kBadSize, database)), 124},
      {"no memory", errorlevel_of(Status(Status::kNoMemory, "disk sort", 12)), 110},
      {"validation failed", errorlevel_of(CompileResult(CompileOutcome::kValidationFailed)), 123},
      {"sort failed", errorlevel_of(CompileResult(CompileOutcome::kSortFailed)), 125},
      {"incomplete", errorlevel_of(WalkResult(WalkOutcome::kIncomplete)), 116},
      {"no match", errorlevel_of(WalkResult(WalkOutcome::kNoMatch)), 117},
  };
  const std::set<int> others = {kExitNoTerminal,     kExitUsage,
                                kExitCloseFailed,    kExitBadOption,
                                kExitNoConfig,       kExitConfigUnopenable,
                                kExitConfigFormat,   kExitTemplateUnopenable,
                                kExitTemplateFormat, kExitViewNotWritten,
                                kExitLogFile,        kExitBadPurgeValue,
                                kExitNoIndex};
  std::set<int> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    EXPECT_EQ(c.errorlevel, c.expected);
    EXPECT_EQ(others.count(c.errorlevel), 0u) << c.errorlevel;
    EXPECT_TRUE(seen.insert(c.errorlevel).second) << c.errorlevel;
    EXPECT_TRUE(c.errorlevel < kExitSignalBase || c.errorlevel > kExitSignalBase + 64)
        << c.errorlevel;
  }
}

// -V has numbers of its own, each for one failure.
TEST(ErrorlevelsTest, TheViewsFailuresHaveTheirNumbers) {
  const std::string file = "C:\\QAT\\VIEW.TPL";
  EXPECT_EQ(view_errorlevel_of(Status()), 0);
  EXPECT_EQ(view_errorlevel_of(Status(Status::kCannotOpen, file, 2)), 105);
  EXPECT_EQ(view_errorlevel_of(Status(Status::kBadFormat, file)), 106);
  EXPECT_EQ(view_errorlevel_of(Status(Status::kCannotWrite, "standard output", 28)), 107);
  EXPECT_EQ(view_errorlevel_of(Status(Status::kNoMemory, "view")), 110);
}

// A room's result answers with the number of its file's failure where a
// file failed, with its outcome's otherwise, and 0 only when both are.
TEST(ErrorlevelsTest, ARoomsResultAnswersItsFailure) {
  const Status missing(Status::kNotFound, "C:\\FILES\\", 2);
  const Status full(Status::kCannotWrite, "C:\\QAT\\DATABASE.DB", 28);
  const struct {
    const char* result;
    int errorlevel;
    int expected;
  } cases[] = {
      {"walk whole", errorlevel_of(WalkResult()), 0},
      {"walk: folder missing", errorlevel_of(WalkResult(missing)), 112},
      {"compile done", errorlevel_of(CompileResult()), 0},
      {"compile: disk full", errorlevel_of(CompileResult(full)), 114},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(c.errorlevel, c.expected);
  }
}

}  // namespace
}  // namespace qat
