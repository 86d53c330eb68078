/*
 * Plays the test key script: read_key runs queued actions until it reaches a key, while poll_key
 * takes only a typed-ahead key at the front of the script.
 */
#include "ui/headless_driver.h"

#include <cstdio>
#include <cstdlib>

namespace qat::ui {
namespace {

// Reads past the end of the script that a correct loop never makes.
constexpr int kStarvedReadLimit = 1000;

}  // namespace

void HeadlessDriver::push(const std::vector<Key>& keys) {
  for (Key key : keys) push(key);
}

void HeadlessDriver::show(const Screen& screen, Cursor cursor) {
  screen_ = screen;
  cursor_ = cursor;
}

Key HeadlessDriver::read_key() {
  while (!script_.empty()) {
    auto step = std::move(script_.front());
    script_.pop_front();
    if (const Key* key = std::get_if<Key>(&step)) return *key;
    if (const TypedAhead* typed = std::get_if<TypedAhead>(&step)) return typed->key;
    std::get<std::function<void()>>(step)();
  }
  // Each read on an empty script counts, and past 1000 such reads the run aborts instead of
  // hanging in a loop that ignores kNoInput.
  if (++starved_reads_ > kStarvedReadLimit) {
    std::fprintf(stderr, "HeadlessDriver: the key script is used up and the kit keeps reading\n");
    std::abort();
  }
  return Key::kNoInput;
}

Key HeadlessDriver::poll_key() {
  if (script_.empty()) return Key::kNone;
  const TypedAhead* typed = std::get_if<TypedAhead>(&script_.front());
  if (typed == nullptr) return Key::kNone;
  const Key key = typed->key;
  script_.pop_front();
  return key;
}

}  // namespace qat::ui
