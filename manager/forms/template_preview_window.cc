#include "manager/forms/template_preview_window.h"

#include "manager/session/session.h"
#include "manager/templates/template_preview.h"
#include "platform/clock.h"
#include "ui/window.h"

namespace qat {

namespace {

constexpr uint8_t kPreviewAttr = 0x07;  // light grey on black

// The translation's view of a kit window.
class WindowText : public TextWindow {
 public:
  explicit WindowText(ui::Window& window) : window_(window) {}

  void write(std::string_view text) override { window_.write(text); }
  void set_attr(uint8_t attr) override { window_.set_attr(attr); }
  int row() const override { return window_.row(); }
  int col() const override { return window_.col(); }
  void move_to(int row, int col) override { window_.move_to(row, col); }

 private:
  ui::Window& window_;
};

}  // namespace

TemplateState& session_template_state(const Session& session, TemplateState& state) {
  const Session& s = session;
  state.session_date = s.session_date;
  state.session_time = s.session_time;
  state.date_format = s.config.date_format;
  state.date_separator = s.config.date_separator;
  return state;
}

void show_template_preview(Session& session, TemplateState& state, const std::string& file) {
  Session& s = session;
  ui::Window& window = s.ui->open({4, 0, 24, 79}, ui::Border::kSingle, kPreviewAttr, kPreviewAttr);
  window.top_text(" Template Preview ", ui::Window::kCentred, kPreviewAttr);
  shadow_window(session);

  WindowText text(window);
  SessionReporter reporter(session);
  PreviewRun run{*s.fs, reporter, text, session_template_state(session, state), session.help};
  run.online_test_mode = s.config.online_test_mode;
  run.work_area_size = s.config.disk_buffer_size;
  // Keys typed while the responses appear are dropped: they must not close
  // the preview early or reach the form's field behind it.
  run.between_responses = [&s] {
    s.ui->refresh();
    if (!s.ui->ending()) pause_ticks(s.fs->clock(), kTicksPerSecond);  // about a second
    while (s.ui->poll_key() != ui::Key::kNone) {
    }
  };
  // A preview that failed was reported; its window closes at once.
  if (preview_template(run, file).ok()) {
    window.set_attr(kPreviewAttr);
    press_any_key(session, window);
  }
  s.ui->close(window);
}

}  // namespace qat
