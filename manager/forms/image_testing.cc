/*
 * Describes the GIF/JPEG testing settings form entirely as constant data: a column heading, help
 * topic numbers, rows that each bind a prompt place and an entry place inside the window to a
 * named ConfigRecord field, and the window with its title. image_testing_form hands that
 * description to run_settings_form, which draws and edits it and, per the header, runs
 * check_image_testing when the values are kept.
 */
#include "manager/forms/image_testing.h"

#include "manager/forms/form_engine.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

// The JPEG minimums have no prompts: they stand under the column heading.
constexpr Heading kHeadings[] = {{"GIF      JPEG", 0, 33}};

// Help topics: the JPEG minimums share those of the GIF ones, and the two
// commands' run time, window and errorlevel share theirs.
enum Topic {
  kWidth = 1,
  kHeight,
  kColors,
  kKeep,
  kGifCommand,
  kRunTime,
  kWindow,
  kErrorlevel,
  kJpegCommand
};

// One 60-wide entry picture is shared by both command rows; the test finds both entries 60 columns
// wide, starting at screen column 15.
constexpr Picture kCommand = {"*", 60};

// Places are {row, column} inside the window, whose inside begins at screen row 7 and column 4, so
// the JPEG width entry at {1, 42} shows at screen row 8, column 46. The row order is also the Tab
// order, so each errorlevel is reached after its window row even though it sits beside the run
// time.
constexpr FormRow kRows[] = {
    number_row({"Minimum image width  (columns)", 1, 1}, {1, 33}, 4, config_field("gif_min_width")),
    number_row({"Minimum image height  (rows)", 2, 1}, {2, 33}, 4, config_field("gif_min_height")),
    number_row({"Minimum number of colors", 3, 1}, {3, 33}, 4, config_field("gif_min_colors")),
    yes_no_row({"Keep GIFLITE'd files  (Yes/No)", 4, 1}, {4, 33},
               config_field("keep_giflite_files")),
    with_topic(number_row({"", 1, 41}, {1, 42}, 4, config_field("jpeg_min_width")), kWidth),
    with_topic(number_row({"", 2, 41}, {2, 42}, 4, config_field("jpeg_min_height")), kHeight),
    with_topic(number_row({"", 3, 41}, {3, 42}, 4, config_field("jpeg_min_colors")), kColors),
    // Each command with its run time and window under it, its errorlevel
    // beside the run time.
    with_topic(text_row({"GIF cmd", 6, 1}, {6, 11}, kCommand, false, EntryHook::kPlain,
                        config_field("gif_tester_command")),
               kGifCommand),
    with_topic(code_row({"Run time  (Online/Event/Both/Never)", 7, 1}, {7, 38}, "<BOEN>", kRunTimes,
                        config_field("gif_run_time")),
               kRunTime),
    with_topic(yes_no_row({"Run in a window  (Yes/No)", 8, 1}, {8, 38}, config_field("gif_window")),
               kWindow),
    with_topic(
        number_row({"Successful errorlevel", 7, 45}, {7, 68}, 3, config_field("gif_errorlevel")),
        kErrorlevel),
    with_topic(text_row({"JPEG cmd", 10, 1}, {10, 11}, kCommand, false, EntryHook::kPlain,
                        config_field("jpeg_tester_command")),
               kJpegCommand),
    with_topic(code_row({"Run time  (Online/Event/Both/Never)", 11, 1}, {11, 38}, "<BOEN>",
                        kRunTimes, config_field("jpeg_run_time")),
               kRunTime),
    with_topic(
        yes_no_row({"Run in a window  (Yes/No)", 12, 1}, {12, 38}, config_field("jpeg_window")),
        kWindow),
    with_topic(
        number_row({"Successful errorlevel", 11, 45}, {11, 68}, 3, config_field("jpeg_errorlevel")),
        kErrorlevel),
};

// The rectangle {6, 3, 20, 76} gives the window's top, left, bottom and right screen places; the
// test finds the corner characters there.
constexpr SettingsForm kForm = {{{6, 3, 20, 76}, " GIF/JPEG File Testing ", kHeadings},
                                kFormImageTesting,
                                kRows,
                                nullptr,
                                check_image_testing};

}  // namespace

void image_testing_form(Session& session) {
  run_settings_form(session, kForm);
}

}  // namespace qat
