// The driver for runs without a terminal (cron, a pipe): nothing is drawn;
// each line of text written into a window is printed on standard output
// (code page 437 converted to UTF-8; nowhere when the stream is nullptr), and
// reading a key gives Key::kNoInput, so an interactive step can end with a
// clear message. No key ever waits.
//
//   PlainDriver driver;          // or PlainDriver driver(some_file) in tests
//   Ui ui(driver);
#ifndef QAT_UI_PLAIN_DRIVER_H_
#define QAT_UI_PLAIN_DRIVER_H_

#include <cstdio>

#include "ui/driver.h"

namespace qat::ui {

class PlainDriver : public Driver {
 public:
  explicit PlainDriver(std::FILE* out = stdout) : out_(out) {}

  void show(const Screen&, Cursor) override {}
  Key read_key() override { return Key::kNoInput; }
  Key poll_key() override { return Key::kNone; }
  void text_line(std::string_view line) override;
  bool interactive() const override { return false; }

 private:
  std::FILE* out_;
};

}  // namespace qat::ui

#endif  // QAT_UI_PLAIN_DRIVER_H_
