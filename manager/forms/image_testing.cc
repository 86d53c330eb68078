#include "manager/forms/image_testing.h"

#include <string>
#include <utility>

#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

// The JPEG minimums have no prompts: they stand under the column heading.
constexpr Heading kHeadings[] = {{"GIF      JPEG", 0, 33}};
constexpr FormWindow kWindow = {6, 3, 20, 76, " GIF/JPEG File Testing ", kHeadings};

constexpr CodeLetter kRunTimes[] = {{'N', 0}, {'O', 1}, {'E', 2}, {'B', 3}};
constexpr int kRunNever = 0;
constexpr int kRunOnline = 1;
constexpr int kRunEvent = 2;
constexpr int kTestModeFast = 1;
constexpr int kTestModeSlow = 3;

uint16_t help(int topic) {
  return help_topic(kFormImageTesting, topic);
}

// The values of one image kind, as the record holds them.
struct ImageSettings {
  uint16_t width, height, colors, run_time, errorlevel;
  uint8_t window;
};

// Their scratch buffers.
struct ImageBuffers {
  char width[5], height[5], colors[5], run_time[2], window[2], errorlevel[4];
};

void fill(ImageBuffers& b, const ImageSettings& s) {
  put_number(b.width, s.width);
  put_number(b.height, s.height);
  put_number(b.colors, s.colors);
  put_letter(b.run_time, code_to_letter(kRunTimes, s.run_time, 'N'));
  put_yes_no(b.window, s.window);
  put_number(b.errorlevel, s.errorlevel);
}

ImageSettings stored(const ImageBuffers& b, const ImageSettings& old) {
  return {static_cast<uint16_t>(number_to_store(b.width, old.width)),
          static_cast<uint16_t>(number_to_store(b.height, old.height)),
          static_cast<uint16_t>(number_to_store(b.colors, old.colors)),
          static_cast<uint16_t>(letter_to_code(kRunTimes, b.run_time[0], kRunNever)),
          static_cast<uint16_t>(number_to_store(b.errorlevel, old.errorlevel)),
          yes_no_value(b.window)};
}

// The fields of one kind below its command: run time and window under each
// other, the errorlevel beside the run time.
void add_command_fields(Session& session, ui::Form& form, const char* label, int row,
                        std::span<char> command, ImageBuffers& b, int command_topic) {
  const EntryHook plain = EntryHook::kPlain;
  form.fields.push_back(form_field(session, {label, row, 1}, {row, 11}, std::string(60, '*'),
                                   command, help(command_topic), false, plain));
  form.fields.push_back(form_field(session, {"Run time  (Online/Event/Both/Never)", row + 1, 1},
                                   {row + 1, 38}, "<BOEN>", b.run_time, help(6), true, plain));
  form.fields.push_back(form_field(session, {"Run in a window  (Yes/No)", row + 2, 1},
                                   {row + 2, 38}, "Y", b.window, help(7), true, plain));
  form.fields.push_back(form_field(session, {"Successful errorlevel", row + 1, 45}, {row + 1, 68},
                                   "###", b.errorlevel, help(8), false, plain));
}

void check_values(Session& session, const ConfigRecord& c) {
  if (c.gif_min_width == 0 && c.gif_min_height == 0 && c.gif_min_colors == 0) {
    report_problem(session, kWarning, message(session.help, kMsgImageMinimumsZero), "GIF", "GIF");
  }
  if (c.jpeg_min_width == 0 && c.jpeg_min_height == 0 && c.jpeg_min_colors == 0) {
    report_problem(session, kWarning, message(session.help, kMsgImageMinimumsZero), "JPEG", "JPEG");
  }
  check_redirection(session, field_text(c.gif_tester_command), "GIF tester");
  check_word_count(session, field_text(c.gif_tester_command), "GIF tester");
  check_redirection(session, field_text(c.jpeg_tester_command), "JPEG tester");
  check_word_count(session, field_text(c.jpeg_tester_command), "JPEG tester");
  if (c.online_test_mode == kTestModeSlow &&
      (c.gif_run_time == kRunEvent || c.jpeg_run_time == kRunEvent)) {
    report_problem(session, kWarning, "%s", message(session.help, kMsgEventTesterSlowMode));
  }
  if (c.online_test_mode == kTestModeFast &&
      (c.gif_run_time == kRunOnline || c.jpeg_run_time == kRunOnline)) {
    report_problem(session, kWarning, "%s", message(session.help, kMsgOnlineTesterFastMode));
  }
}

}  // namespace

void image_testing_form(Session& session) {
  ConfigRecord& c = session.config;
  const ImageSettings old_gif = {c.gif_min_width, c.gif_min_height, c.gif_min_colors,
                                 c.gif_run_time,  c.gif_errorlevel, c.gif_window};
  const ImageSettings old_jpeg = {c.jpeg_min_width, c.jpeg_min_height, c.jpeg_min_colors,
                                  c.jpeg_run_time,  c.jpeg_errorlevel, c.jpeg_window};
  ImageBuffers g, j;
  fill(g, old_gif);
  fill(j, old_jpeg);
  char keep_giflite[2];
  put_yes_no(keep_giflite, c.keep_giflite_files);

  const EntryHook plain = EntryHook::kPlain;
  ui::Form form;
  form.fields = {
      form_field(session, {"Minimum image width  (columns)", 1, 1}, {1, 33}, "####", g.width,
                 help(1), false, plain),
      form_field(session, {"Minimum image height  (rows)", 2, 1}, {2, 33}, "####", g.height,
                 help(2), false, plain),
      form_field(session, {"Minimum number of colors", 3, 1}, {3, 33}, "####", g.colors, help(3),
                 false, plain),
      form_field(session, {"Keep GIFLITE'd files  (Yes/No)", 4, 1}, {4, 33}, "Y", keep_giflite,
                 help(4), true, plain),
      form_field(session, {"", 1, 41}, {1, 42}, "####", j.width, help(1), false, plain),
      form_field(session, {"", 2, 41}, {2, 42}, "####", j.height, help(2), false, plain),
      form_field(session, {"", 3, 41}, {3, 42}, "####", j.colors, help(3), false, plain),
  };
  add_command_fields(session, form, "GIF cmd", 6, c.gif_tester_command, g, 5);
  add_command_fields(session, form, "JPEG cmd", 10, c.jpeg_tester_command, j, 9);

  run_settings_form(session, kWindow, std::move(form), [&] {
    const ImageSettings gif = stored(g, old_gif);
    c.gif_min_width = gif.width;
    c.gif_min_height = gif.height;
    c.gif_min_colors = gif.colors;
    c.gif_run_time = gif.run_time;
    c.gif_errorlevel = gif.errorlevel;
    c.gif_window = gif.window;
    const ImageSettings jpeg = stored(j, old_jpeg);
    c.jpeg_min_width = jpeg.width;
    c.jpeg_min_height = jpeg.height;
    c.jpeg_min_colors = jpeg.colors;
    c.jpeg_run_time = jpeg.run_time;
    c.jpeg_errorlevel = jpeg.errorlevel;
    c.jpeg_window = jpeg.window;
    c.keep_giflite_files = yes_no_value(keep_giflite);
    check_values(session, c);
  });
}

}  // namespace qat
