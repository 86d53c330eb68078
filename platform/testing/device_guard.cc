// Linked into every test program: each test must leave /dev/null the
// character device it was. A test that replaced it (a rename over a link to
// it, a chmod through one) would break every later program on the machine,
// so the test that did it fails by name, and the program ends before any
// other test runs on a broken system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool dev_null_is_a_device() {
  struct stat st;
  return stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode) && (st.st_mode & 0666) == 0666;
}

class DevNullGuard : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (dev_null_is_a_device()) return;
    std::fprintf(stderr, "%s.%s left /dev/null no character device open to all: stopped\n",
                 test.test_suite_name(), test.name());
    std::fflush(stderr);
    std::_Exit(3);
  }
};

class DevNullGuardEnvironment : public ::testing::Environment {
  void SetUp() override {
    if (!dev_null_is_a_device()) {
      std::fprintf(stderr, "/dev/null is no character device open to all: no test runs\n");
      std::_Exit(3);
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new DevNullGuard);
  }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new DevNullGuardEnvironment);

}  // namespace
