/*
 * Polls reached every 20 ms until it returns true, or returns false once the steady clock passes
 * bound. reached is called at least once.
 */
#include "platform/testing/wait.h"

#include <thread>

namespace qat {

bool wait_until(const std::function<bool()>& reached, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (reached()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace qat
