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

SpawnResult run_in_window(Session& session, FileSystem& fs, const ProgramRun& run,
                          std::string_view working_directory, ProblemReporter& reporter) {
  ui::Ui& ui = *session.ui;
  ui::Window& w =
      ui.open({ui::kScreenRows - kProgramWindowRows, 0, ui::kScreenRows - 1, ui::kScreenCols - 1},
              ui::Border::kSingle, kProgramBorderAttr, kProgramTextAttr);
  const std::string label = " Program: " + run.program + " ";
  w.top_text(run.title, 2, kProgramTitleAttr);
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
  const SpawnResult result = fs.spawn_with_output(
      run.program, run.args, w.rows(), w.cols(), show, [&ui] { return ui.ctrl_c_typed(); },
      run.rules, working_directory);
  report_unexpected_errorlevel(session.help, reporter, run, result);
  ui.close(w);
  return result;
}

SpawnResult run_full_screen(Session& session, FileSystem& fs, const ProgramRun& run,
                            std::string_view working_directory, ProblemReporter& reporter) {
  ui::Ui& ui = *session.ui;
  ui::Window& w = ui.open({0, 0, ui::kScreenRows - 1, ui::kScreenCols - 1}, ui::Border::kNone,
                          kProgramTextAttr, kProgramTextAttr);
  ui.suspend();
  std::printf("***%s ( Program: %s ) *** Full Screen ***\n", run.title.c_str(),
              run.program.c_str());
  std::fflush(stdout);
  const SpawnResult result = fs.spawn(run.program, run.args, run.rules, working_directory);
  std::fflush(stdout);
  ui.resume();
  report_unexpected_errorlevel(session.help, reporter, run, result);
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
  ProgramRun run;
  run.program = editor.program;
  if (!editor.args.empty()) run.args.assign(editor.args.begin() + 1, editor.args.end());
  run.title = " Editor ";
  if (!run_program(session, *session.fs, run).left(0)) {
    report_problem(session, kError, "Can't load editor");
  }
}

// The shell shows that QATSM is still running: PROMPT for DOS shells, PS1
// for POSIX shells, and for bash, whose start-up files set PS1 anew, a
// PROMPT_COMMAND that puts the marker back before each prompt. Set for the
// shell alone: this program's environment stays as it is.
std::vector<std::string> shell_prompt_settings() {
  std::string command = R"(case "$PS1" in "[QATSM] "*) ;; *) PS1="[QATSM] $PS1" ;; esac)";
  if (std::optional<std::string> theirs = get_env("PROMPT_COMMAND")) command += "; " + *theirs;
  return {"PROMPT=" + get_env("PROMPT").value_or("$P$G") + " [QATSM] ",
          "PS1=[QATSM] " + get_env("PS1").value_or("\\w\\$ "), "PROMPT_COMMAND=" + command};
}

void run_dos_shell(Session& session) {
  ProgramRun run;
  run.program = command_interpreter();
  run.rules.environment = shell_prompt_settings();
  run.title = " DOS Shell ";
  if (!run_program(session, *session.fs, run).left(0)) {
    report_problem(session, kError, "Can't load command processor");
  }
}

}  // namespace

SpawnResult run_program(Session& session, FileSystem& fs, const ProgramRun& run) {
  SessionReporter reporter(session);
  return run_program(session, fs, run, reporter);
}

SpawnResult run_program(Session& session, FileSystem& fs, const ProgramRun& run,
                        ProblemReporter& reporter) {
  const std::string working_directory =
      run.working_directory.empty() ? fs.current_directory() : run.working_directory;
  if (session.ui == nullptr) {  // no screen yet: the program shares our output
    const SpawnResult result = fs.spawn(run.program, run.args, run.rules, working_directory);
    report_unexpected_errorlevel(session.help, reporter, run, result);
    return result;
  }
  if (run.windowed) return run_in_window(session, fs, run, working_directory, reporter);
  return run_full_screen(session, fs, run, working_directory, reporter);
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
