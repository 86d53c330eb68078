// The menu tree of an interactive run: the main menu of fifteen entries and
// the three submenus (duplicate checking, BBS ad processing, process data
// file), as static definitions for the kit's menus.
//
//   run_main_menu();   // returns when the user presses Esc in the main menu
//
// The duplicate checking submenu holds the working memory of the database
// operations and the split unpack commands while it is open; the BBS ad
// submenu holds the disk buffer. Entries whose operation this build does not
// have yet say so in a box and return to the menu.
#ifndef QAT_MANAGER_MENU_MAIN_MENU_H_
#define QAT_MANAGER_MENU_MAIN_MENU_H_

#include "ui/menu.h"

namespace qat {

// The menu definitions, with the operations their entries run.
const ui::Menu& main_menu();
const ui::Menu& dup_menu();
const ui::Menu& ad_menu();
const ui::Menu& pdt_menu();

void run_main_menu();

// The operations of main menu entries G and I: prepare the working memory,
// run the submenu, free the memory. A failed allocation is reported (message
// 60420) and the submenu is not shown.
void open_dup_menu();
void open_ad_menu();

}  // namespace qat

#endif  // QAT_MANAGER_MENU_MAIN_MENU_H_
