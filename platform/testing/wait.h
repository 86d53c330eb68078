// Tests wait for a state (a screen, a file, a line, a process that ended),
// never for a time: wait_until asks for the state again and again until it
// holds or a generous bound has passed, and the test then fails showing what
// it saw.
//
//   std::string seen;
//   ASSERT_TRUE(wait_until([&] {
//     seen = read_file(log);
//     return seen.find("exited with errorlevel 0") != std::string::npos;
//   })) << seen;
#ifndef QAT_PLATFORM_TESTING_WAIT_H_
#define QAT_PLATFORM_TESTING_WAIT_H_

#include <chrono>
#include <functional>

namespace qat {

// Far beyond what a loaded machine or the sanitizer build takes to reach a
// state: only a fault lets a wait last that long.
inline constexpr std::chrono::milliseconds kStateBound = std::chrono::seconds(30);

// Asks `reached` every few milliseconds until it gives true (true), or until
// the bound has passed and it still gives false (false).
bool wait_until(const std::function<bool()>& reached,
                std::chrono::milliseconds bound = kStateBound);

}  // namespace qat

#endif  // QAT_PLATFORM_TESTING_WAIT_H_
