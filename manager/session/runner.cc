#include "manager/session/runner.h"

#include <cstdio>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "ui/cp437.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace qat {
namespace {

constexpr int kProgramWindowRows = 11;
constexpr uint8_t kProgramBorderAttr = 0x0D;
constexpr uint8_t kProgramTextAttr = 0x07;
constexpr uint8_t kProgramTitleAttr = 0x0F;

// Turns a terminal's output into text for a window: escape sequences and
// control characters other than line ends, tabs and backspaces are dropped,
// and UTF-8 becomes code page 437. A character or sequence cut between two
// reads is completed by the next.
class WindowOutput {
 public:
  std::string feed(std::string_view bytes) {
    std::string text = std::move(pending_);
    pending_.clear();
    for (char byte : bytes) {
      const auto c = static_cast<unsigned char>(byte);
      switch (state_) {
        case kText:
          if (c == 0x1B) {
            state_ = kEscape;
          } else if (c >= 0x20 ? c != 0x7F : std::strchr("\n\r\t\b", byte) != nullptr) {
            text += byte;
          }
          break;
        case kEscape:  // ESC, intermediates 0x20-0x2F, then a final byte
          if (c == '[') {
            state_ = kControl;
          } else if (c == ']' || c == 'P' || c == '_' || c == '^') {
            state_ = kString;
          } else if (c < 0x20 || c > 0x2F) {
            state_ = kText;
          }
          break;
        case kControl:  // CSI: parameters up to a final byte 0x40-0x7E
          if (c >= 0x40 && c <= 0x7E) state_ = kText;
          break;
        case kString:  // OSC, DCS and the like: up to BEL or ESC backslash
          if (c == 0x07) state_ = kText;
          if (c == 0x1B) state_ = kEscape;
          break;
      }
    }
    pending_ = text.substr(complete_length(text));
    text.resize(text.size() - pending_.size());
    return ui::utf8_to_cp437(text);
  }

 private:
  // The length of the text without a UTF-8 sequence that is still incomplete.
  static size_t complete_length(const std::string& text) {
    const size_t end = text.size();
    for (size_t i = end; i > 0 && end - i < 4; --i) {
      const auto c = static_cast<unsigned char>(text[i - 1]);
      if ((c & 0xC0) == 0x80) continue;
      const size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return end - (i - 1) < needed ? i - 1 : end;
    }
    return end;
  }

  enum State { kText, kEscape, kControl, kString };
  State state_ = kText;
  std::string pending_;
};

int run_in_window(Session& session, FileSystem& fs, std::string_view program,
                  const std::vector<std::string>& words, std::string_view title,
                  const std::string& label, int expected, Confinement confinement,
                  std::string_view working_directory, ProblemReporter& reporter) {
  ui::Ui& ui = *session.ui;
  ui::Window& w =
      ui.open({ui::kScreenRows - kProgramWindowRows, 0, ui::kScreenRows - 1, ui::kScreenCols - 1},
              ui::Border::kSingle, kProgramBorderAttr, kProgramTextAttr);
  w.top_text(title, 2, kProgramTitleAttr);
  w.top_text(label, ui::kScreenCols - 2 - static_cast<int>(label.size()), kProgramTitleAttr);
  ui.refresh();
  WindowOutput output;
  // Each piece is shown as it comes: a program may print a line and then work
  // silently for a long time.
  const auto show = [&](std::string_view bytes) {
    w.write(output.feed(bytes));
    ui.refresh();
  };
  // Ctrl+C typed while the program runs stops it, as it would under DOS;
  // other keys wait for QATSM.
  const int result = fs.spawn_with_output(
      program, words, w.rows(), w.cols(), show, [&ui] { return ui.ctrl_c_typed(); }, confinement,
      working_directory);
  report_unexpected_errorlevel(session.help, reporter, program, result, expected);
  ui.close(w);
  return result;
}

int run_full_screen(Session& session, FileSystem& fs, std::string_view program,
                    const std::vector<std::string>& words, std::string_view title,
                    const std::string& label, int expected, Confinement confinement,
                    std::string_view working_directory, ProblemReporter& reporter) {
  ui::Ui& ui = *session.ui;
  ui::Window& w = ui.open({0, 0, ui::kScreenRows - 1, ui::kScreenCols - 1}, ui::Border::kNone,
                          kProgramTextAttr, kProgramTextAttr);
  ui.suspend();
  std::printf("***%.*s (%s) *** Full Screen ***\n", static_cast<int>(title.size()), title.data(),
              label.c_str());
  std::fflush(stdout);
  const int result = fs.spawn(program, words, confinement, working_directory);
  std::fflush(stdout);
  ui.resume();
  report_unexpected_errorlevel(session.help, reporter, program, result, expected);
  ui.close(w);
  return result;
}

void launch_editor(Session& session, const char* editor_field, size_t field_size) {
  const std::string command(field_text({editor_field, field_size}));
  std::string& target = session.edit_target;
  target.erase(target.find_last_not_of(" \n\t") + 1);
  session.command_args.clear();
  CommandSlot& editor = session.command_args.editor;
  split_command(command, editor);
  substitute_token(editor.args, "@FILE@", target);
  if (run_program(session, *session.fs, editor.program, editor.args, 0, false, " Editor ") != 0) {
    report_problem(session, kError, "Can't load editor");
  }
}

void run_dos_shell(Session& session) {
  const std::string shell = command_interpreter();
  if (run_program(session, *session.fs, shell, {shell}, 0, false, " DOS Shell ") != 0) {
    report_problem(session, kError, "Can't load command processor");
  }
}

}  // namespace

int run_program(Session& session, FileSystem& fs, std::string_view program,
                const std::vector<std::string>& args, int expected, bool windowed,
                std::string_view title, Confinement confinement) {
  SessionReporter reporter(session);
  return run_program(session, fs, program, args, expected, windowed, title, confinement,
                     fs.current_directory(), reporter);
}

int run_program(Session& session, FileSystem& fs, std::string_view program,
                const std::vector<std::string>& args, int expected, bool windowed,
                std::string_view title, Confinement confinement, std::string_view working_directory,
                ProblemReporter& reporter) {
  const std::string label = " Program: " + std::string(program) + " ";
  const std::vector<std::string> words(args.empty() ? args.end() : args.begin() + 1, args.end());
  int result;
  if (session.ui == nullptr) {  // no screen yet: the program shares our output
    result = fs.spawn(program, words, confinement, working_directory);
    report_unexpected_errorlevel(session.help, reporter, program, result, expected);
  } else if (windowed) {
    result = run_in_window(session, fs, program, words, title, label, expected, confinement,
                           working_directory, reporter);
  } else {
    result = run_full_screen(session, fs, program, words, title, label, expected, confinement,
                             working_directory, reporter);
  }
  return result;
}

ui::Key form_key_handler(Session& session, ui::Key key) {
  if ((key == ui::Key::kF2 || key == ui::Key::kF3) && !session.edit_target.empty()) {
    if (key == ui::Key::kF2) {
      launch_editor(session, session.config.text_editor, sizeof session.config.text_editor);
    } else {
      launch_editor(session, session.config.graphics_editor, sizeof session.config.graphics_editor);
    }
    return key;
  }
  if (key == ui::Key::kF4 && !session.preview_target.empty()) {
    if (session.template_preview) {
      session.template_preview(session, session.preview_target);
    } else {
      show_not_available(session, "Template preview");
    }
    return key;
  }
  if (key == ui::Key::kF5) {
    run_dos_shell(session);
    return key;
  }
  return key == ui::Key::kF10 ? ui::Key::kCtrlEnter : key;
}

}  // namespace qat
