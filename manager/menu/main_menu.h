// The menu tree of an interactive run: the main menu of fifteen entries and
// the three submenus (duplicate checking, BBS ad processing, process data
// file), as tables made into the kit's menus for the session they run in.
//
//   run_main_menu(session);   // returns when the user presses Esc in the main menu
//
// The duplicate checking submenu holds the working memory of the database
// operations and the split unpack commands while it is open; the BBS ad
// submenu holds the disk buffer. Entries whose operation this build does not
// have yet say so in a box and return to the menu.
#ifndef QAT_MANAGER_MENU_MAIN_MENU_H_
#define QAT_MANAGER_MENU_MAIN_MENU_H_

#include "manager/session/session.h"
#include "ui/menu.h"

namespace qat {

// The menus, with the operations their entries run on the session.
ui::Menu main_menu(Session& session);
ui::Menu dup_menu(Session& session);
ui::Menu ad_menu(Session& session);
ui::Menu pdt_menu(Session& session);

void run_main_menu(Session& session);

// The operations of main menu entries G and I: prepare the working memory,
// run the submenu, free the memory. A failed allocation is reported (message
// 60420) and the submenu is not shown.
void open_dup_menu(Session& session);
void open_ad_menu(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_MENU_MAIN_MENU_H_
