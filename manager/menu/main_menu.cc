/*
 * Builds the menu tree from four constant tables of entry definitions. make_menu turns a table
 * into a ui::Menu with a window place, colours, an optional hook that shadows the window as it
 * opens, and one entry per row whose action calls the table's operation on the session. The four
 * menu functions only pick a table and a window; run_main_menu and the openers hand the built menu
 * to ui::run_menu. The duplicate checking and BBS ad openers allocate working memory before their
 * submenu runs and free it afterwards. Because the menus capture the session by reference, they
 * must not outlive it.
 */
#include "manager/menu/main_menu.h"

#include <string>
#include <vector>

#include "manager/forms/ad_forms.h"
#include "manager/forms/advanced_options.h"
#include "manager/forms/age_checking.h"
#include "manager/forms/archive_processing.h"
#include "manager/forms/archivers.h"
#include "manager/forms/description_processing.h"
#include "manager/forms/dup_parameters.h"
#include "manager/forms/file_directories.h"
#include "manager/forms/filters.h"
#include "manager/forms/general_options.h"
#include "manager/forms/image_testing.h"
#include "manager/forms/message_processing.h"
#include "manager/forms/online_testing.h"
#include "manager/forms/process_data_screens.h"
#include "manager/forms/testers.h"
#include "manager/menu/dup_menu.h"
#include "manager/messages/message_numbers.h"
#include "manager/session/runner.h"
#include "manager/session/session.h"

namespace qat {

namespace {

// One menu row. The text begins with the quick key, as MenuDefinitionTest checks. A plain function
// pointer keeps the tables constexpr.
struct EntryDef {
  const char* text;
  char quick_key;
  uint16_t help;
  void (*operation)(Session& session);
};

// The attributes follow the order of the ui::MenuColours fields: border, window, text, quick key,
// unavailable and bar. All three submenus share the second set.
constexpr ui::MenuColours kMainColours{0x10, 0x1B, 0x1B, 0x1E, 0x13, 0x70};
constexpr ui::MenuColours kSubmenuColours{0x70, 0x71, 0x71, 0x74, 0x79, 0x20};

// Unlike entries G and I, entry N takes no working memory; it only builds and runs its submenu.
void open_pdt_menu(Session& session) {
  ui::run_menu(*session.ui, pdt_menu(session));
}

constexpr EntryDef kMainEntries[] = {
    {"A - General options", 'A', kHelpMainMenu, general_options_form},
    {"B - File directories", 'B', kHelpMainMenu, file_directories_editor},
    {"C - Filters and TCANs", 'C', kHelpMainMenu, filters_form},
    {"D - Archive processing", 'D', kHelpMainMenu, archive_processing_form},
    {"E - Archivers", 'E', kHelpMainMenu, archivers_editor},
    {"F - Virus/file testers", 'F', kHelpMainMenu, testers_editor},
    {"G - Duplicate checking", 'G', kHelpMainMenu, open_dup_menu},
    {"H - Age checking", 'H', kHelpMainMenu, age_checking_form},
    {"I - BBS ad processing", 'I', kHelpMainMenu, open_ad_menu},
    {"J - GIF/JPEG file testing", 'J', kHelpMainMenu, image_testing_form},
    {"K - Description processing", 'K', kHelpMainMenu, description_processing_form},
    {"L - Online testing", 'L', kHelpMainMenu, online_testing_form},
    {"M - Message processing", 'M', kHelpMainMenu, message_processing_form},
    {"N - Process data file", 'N', kHelpMainMenu, open_pdt_menu},
    {"O - Advanced options", 'O', kHelpMainMenu, advanced_options_form},
};

constexpr EntryDef kDupEntries[] = {
    {"A - Edit duplicate checking parameters", 'A', 0x701, dup_parameters_form},
    {"B - Add files to duplication database", 'B', 0x702, add_files_entry},
    {"C - Compile duplication database", 'C', 0x703, compile_entry},
    {"D - Purge records from database by date", 'D', 0x704, purge_entry},
    {"E - Merge pre-built duplication database", 'E', 0x705, merge_entry},
    {"F - Repair duplication database", 'F', 0x706, repair_entry},
    {"G - Import foreign duplication database", 'G', 0x707, import_entry},
};

constexpr EntryDef kAdEntries[] = {
    {"A - Edit BBS ad processing parameters", 'A', 0x901, ad_parameters_form},
    {"B - Add new BBS ad to BBS ad database", 'B', 0x902, ad_add_form},
    {"C - Merge pre-built BBS ad database", 'C', 0x903, ad_merge_form},
};

// A capture-less lambda converts to the function pointer that EntryDef holds. It discards the
// status of the initialize, which the engine has already reported.
constexpr EntryDef kPdtEntries[] = {
    // Reported by the engine; the menu follows either way.
    {"A - Initialize process data file", 'A', 0xE01,
     [](Session& session) { (void)initialize_process_data_entry(session); }},
    {"B - Edit process data file", 'B', 0xE02, edit_process_data},
};

// N is deduced from the table. The entries fill the rows between the top and bottom borders, so
// bottom minus top minus 1 must equal N: for the duplicate menu, 13 - 5 - 1 = 7 entries. Adding an
// entry therefore means moving the bottom border too.
template <size_t N>
ui::Menu make_menu(Session& session, int top, int left, int bottom, int right,
                   ui::MenuColours colours, bool shadowed, const EntryDef (&entries)[N]) {
  ui::Menu menu{{top, left, bottom, right}, colours, nullptr, {}};
  // The hook and each entry action capture the session by reference, so the returned menu is valid
  // only while that session lives.
  if (shadowed) menu.open_hook = [&session] { shadow_window(session); };
  for (const EntryDef& e : entries) {
    menu.entries.push_back(
        {e.text, e.quick_key, e.help, [&session, operation = e.operation] { operation(session); }});
  }
  return menu;
}

}  // namespace

ui::Menu main_menu(Session& session) {
  return make_menu(session, 6, 24, 22, 55, kMainColours, false, kMainEntries);
}

ui::Menu dup_menu(Session& session) {
  return make_menu(session, 5, 16, 13, 63, kSubmenuColours, true, kDupEntries);
}

ui::Menu ad_menu(Session& session) {
  return make_menu(session, 5, 18, 9, 60, kSubmenuColours, true, kAdEntries);
}

ui::Menu pdt_menu(Session& session) {
  return make_menu(session, 5, 18, 8, 60, kSubmenuColours, true, kPdtEntries);
}

void run_main_menu(Session& session) {
  ui::run_menu(*session.ui, main_menu(session));
}

void open_dup_menu(Session& session) {
  // The Status's text names what could not be allocated and fills the %s of message 60420.
  if (Status had = session.buffers.allocate(session.config.disk_buffer_size); !had.ok()) {
    report_problem(session, kError, message(session.help, kMsgNoMemory), had.what().c_str());
    return;
  }
  // The unpack commands are split once each time the menu opens and are kept for the add. They are
  // reset to empty on close, just as the buffers are freed.
  session.command_args.archivers = split_archiver_commands(session.config);
  ui::run_menu(*session.ui, dup_menu(session));
  session.buffers.free();
  session.command_args.archivers = ArchiverCommands();
}

void open_ad_menu(Session& session) {
  // The BBS ad submenu needs only the disk buffer, so a failure always names it.
  if (!session.buffers.allocate_disk_buffer(session.config.disk_buffer_size)) {
    report_problem(session, kError, message(session.help, kMsgNoMemory), "disk buffer");
    return;
  }
  ui::run_menu(*session.ui, ad_menu(session));
  session.buffers.free();
}

}  // namespace qat
