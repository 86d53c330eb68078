/*
 * Tests which byte each picture position stores and how pictures split into positions, then runs
 * forms through a HeadlessDriver. Keys and inspecting actions are pushed first and run() plays
 * them; each action sees the screen as it stands when the form asks for the next key. Buffers
 * start filled with a filler byte past their NULs, so a byte comparison shows whether an abandoned
 * form wrote anything. The window's inside starts at screen row 8, column 10, so a field at window
 * row 0, column 20 is checked at screen (8, 30).
 */
#include "ui/form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "ui/headless_driver.h"
#include "ui/picture.h"

namespace qat::ui {
namespace {

// Each row gives a position, the byte typed, the upper-case flag and the byte stored, 0 meaning
// refused; a '<...>' position takes only its listed letters, folded to upper case even with the
// flag off.
TEST(PictureTest, WhatEachPositionAccepts) {
  const struct {
    const char* position;
    char typed;
    bool upper_case;
    char stored;  // 0: refused
  } cases[] = {
      {"#", '0', false, '0'},     {"#", '9', false, '9'},     {"#", '-', false, 0},
      {"#", 'a', true, 0},        {"#", ' ', false, 0},       {"*", ' ', false, ' '},
      {"*", 'a', false, 'a'},     {"*", 'a', true, 'A'},      {"*", '~', false, '~'},
      {"*", '\x01', false, 0},    {"*", '\x82', false, 0},    {"?", '\x82', false, '\x82'},
      {"?", '\x01', false, 1},    {"?", 'q', true, 'Q'},      {"F", 'a', false, 'a'},
      {"F", 'a', true, 'A'},      {"F", '\\', false, '\\'},   {"F", ':', false, ':'},
      {"F", '.', false, '.'},     {"F", '%', false, '%'},     {"F", '_', false, '_'},
      {"F", ' ', false, 0},       {"F", '*', false, 0},       {"F", '?', false, 0},
      {"F", ';', false, 0},       {"F", ',', false, 0},       {"F", '=', false, 0},
      {"F", '+', false, 0},       {"F", '<', false, 0},       {"F", '>', false, 0},
      {"F", '|', false, 0},       {"F", '/', false, 0},       {"F", '[', false, 0},
      {"F", ']', false, 0},       {"F", '"', false, 0},       {"F", '\x82', false, 0},
      {"W", '*', false, '*'},     {"W", '?', false, '?'},     {"W", 'x', true, 'X'},
      {"W", ' ', false, 0},       {"W", '|', false, 0},       {"Y", 'y', false, 'Y'},
      {"Y", 'N', false, 'N'},     {"Y", 'n', false, 'N'},     {"Y", 'x', false, 0},
      {"<KDR>", 'k', false, 'K'}, {"<KDR>", 'R', false, 'R'}, {"<KDR>", 'x', false, 0},
      {"<KDR>", '<', false, 0},   {"<TV>", 'v', false, 'V'},  {"<NEXDA>", 'a', false, 'A'},
      {"Q", 'Q', false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(picture_accept(c.position, static_cast<uint8_t>(c.typed), c.upper_case),
              static_cast<uint8_t>(c.stored))
        << c.position << " '" << c.typed << "' upper " << c.upper_case;
  }
}

// A '<...>' group is one position, and an unclosed group such as '<AB' becomes one position
// holding the rest of the picture.
TEST(PictureTest, Positions) {
  EXPECT_EQ(picture_positions("<KDR>##"), (std::vector<std::string>{"<KDR>", "#", "#"}));
  EXPECT_EQ(picture_positions("FFF"), (std::vector<std::string>{"F", "F", "F"}));
  EXPECT_EQ(picture_positions("Y<AB"), (std::vector<std::string>{"Y", "<AB"}));
  EXPECT_TRUE(picture_positions("").empty());
}

// Buffers like the configuration record's: fixed texts with bytes after
// the terminating NUL that must survive an abandoned form.
struct Record {
  char disposition[2];
  char data_dir[31];
  char buffer_k[3];
  char editor[31];
};

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 0x5A filler makes every byte after a terminating NUL nonzero, so both commit's zeroing
    // and Esc leaving bytes alone can be seen.
    std::memset(&record_, 0x5A, sizeof record_);
    std::strcpy(record_.disposition, "D");
    std::strcpy(record_.data_dir, "C:\\OLD\\");
    std::strcpy(record_.buffer_k, "8");
    std::strcpy(record_.editor, "EDIT @FILE@");
    // Inside this bordered window, field cell (0, 52) is screen cell (8, 62), as Layout checks.
    window_ = &ui_.open({7, 9, 20, 69}, Border::kSingle, 0x0B, 0x0B);
    // Each hook appends 'index:text ' to entered_, recording both the order of entries and the
    // text each entry saw.
    const auto log_entry = [this](int i) {
      return [this, i](std::string_view text) {
        entered_ += std::to_string(i) + ":" + std::string(text) + " ";
      };
    };
    // Widths come from the pictures, each within its buffer less the NUL: 1 for the 2-byte
    // disposition, 30 for the 31-byte texts and 2 for the 3-byte size.
    form_.fields = {
        {"Error disposition  (Keep/Delete/Rename)", 0, 1, 0, 52, "<KDR>", record_.disposition,
         0x0101, true, log_entry(0)},
        {"Data work subdirectory", 3, 1, 3, 28, std::string(30, 'F'), record_.data_dir, 0x0104,
         true, log_entry(1)},
        {"Disk read buffer size  (K)", 7, 1, 7, 37, "##", record_.buffer_k, 0x0108, false,
         log_entry(2)},
        {"Text file editor", 10, 1, 10, 23, std::string(30, '*'), record_.editor, 0x010B, false,
         log_entry(3)},
    };
  }

  FormResult run() { return run_form(ui_, *window_, form_); }

  // driver_ is declared before ui_ so that it is built before ui_ takes a reference to it.
  HeadlessDriver driver_;
  Ui ui_{driver_};
  Window* window_ = nullptr;
  Record record_;
  Form form_;
  std::string entered_;
};

TEST_F(FormTest, Layout) {
  // Runs at the first read, after every prompt and field is drawn and field 0 is entered in the
  // current colour.
  driver_.push_action([&] {
    const Screen& s = driver_.screen();
    EXPECT_EQ(s.text(8, 11, 39), "Error disposition  (Keep/Delete/Rename)");
    EXPECT_EQ(s.attr(8, 11), 0x0B);
    EXPECT_EQ(s.text(8, 62, 1), "D");
    EXPECT_EQ(s.attr(8, 62), 0x71);  // the field being edited
    EXPECT_EQ(s.text(11, 38, 30), "C:\\OLD\\" + std::string(23, ' '));
    for (int c = 38; c < 68; ++c) EXPECT_EQ(s.attr(11, c), 0x70) << c;
    // Column 68 is past the 30-column field and keeps the window colour.
    EXPECT_EQ(s.attr(11, 68), 0x0B);
    EXPECT_EQ(s.text(15, 47, 2), "8 ");
    EXPECT_EQ(driver_.cursor(), (Cursor{8, 62, true}));
  });
  driver_.push(Key::kTab);
  driver_.push_action([&] {
    EXPECT_EQ(driver_.screen().attr(8, 62), 0x70);
    EXPECT_EQ(driver_.screen().attr(11, 38), 0x71);
    EXPECT_EQ(driver_.cursor(), (Cursor{11, 38, true}));
  });
  driver_.push(Key::kEsc);
  EXPECT_EQ(run(), FormResult::kAbandoned);
  // run_form hides the cursor again on the way out.
  EXPECT_FALSE(ui_.cursor().visible);
}

TEST_F(FormTest, F10StoresWhatWasTyped) {
  // Traced: 'k' replaces 'D' and is stored upper case; End and then four Backspaces cut 'C:\OLD\'
  // to 'C:\', and the typed rest is upper-cased; '16' replaces '8'; End keeps the editor text,
  // whose field has no upper-case flag.
  driver_.push(chars("k"));
  driver_.push(Key::kTab);
  driver_.push({Key::kEnd, Key::kBackspace, Key::kBackspace, Key::kBackspace, Key::kBackspace});
  driver_.push(chars("qat\\data"));
  driver_.push(Key::kTab);
  driver_.push(chars("16"));
  driver_.push(Key::kTab);
  driver_.push(Key::kEnd);
  driver_.push(chars(" -x"));
  driver_.push(Key::kF10);
  EXPECT_EQ(run(), FormResult::kAccepted);
  EXPECT_STREQ(record_.disposition, "K");
  EXPECT_STREQ(record_.data_dir, "C:\\QAT\\DATA");
  EXPECT_STREQ(record_.buffer_k, "16");
  EXPECT_STREQ(record_.editor, "EDIT @FILE@ -x");  // mixed case kept
  // The rest of each buffer is cleared.
  EXPECT_EQ(record_.data_dir[30], '\0');
  EXPECT_EQ(record_.editor[20], '\0');
}

// A field counts as edited once an editing key is taken in it, even when the
// text ends as it began (typing over "8" with "8"); moving through a field,
// or a key the picture refuses, does not count.
TEST_F(FormTest, TellsWhichFieldsWereEdited) {
  // Field 0 is only passed through and field 1 gets only cursor keys and Insert, so neither
  // counts; in field 2 the refused 'x' beeps without counting, and the '8' that replaces '8' does
  // count.
  driver_.push(Key::kTab);
  driver_.push({Key::kEnd, Key::kLeft, Key::kHome, Key::kInsert});
  driver_.push(Key::kTab);
  driver_.push(chars("x8"));  // the picture refuses x
  driver_.push(Key::kTab);
  // Ctrl+Y counts and empties the editor field, which commit stores as an empty text.
  driver_.push(Key::kCtrlY);
  driver_.push(Key::kF10);
  std::vector<bool> edited;
  EXPECT_EQ(run_form(ui_, *window_, form_, &edited), FormResult::kAccepted);
  EXPECT_EQ(edited, (std::vector<bool>{false, false, true, true}));
  EXPECT_STREQ(record_.buffer_k, "8");

  // A new run starts afresh in field 0; Backspace at position 0 changes nothing but is still
  // taken, and the vector is replaced, not merged.
  driver_.push(Key::kBackspace);  // in the first field, at its start: still an editing key
  driver_.push(Key::kEsc);
  EXPECT_EQ(run_form(ui_, *window_, form_, &edited), FormResult::kAbandoned);
  EXPECT_EQ(edited, (std::vector<bool>{true, false, false, false}));
}

TEST_F(FormTest, EscLeavesEveryBufferAsItWas) {
  // Copies the whole record, filler included, for a byte-for-byte check.
  const Record before = record_;
  driver_.push(chars("r"));
  driver_.push(Key::kTab);
  driver_.push(chars("x:\\new"));
  driver_.push(Key::kTab);
  driver_.push(chars("99"));
  driver_.push(Key::kEsc);
  EXPECT_EQ(run(), FormResult::kAbandoned);
  EXPECT_EQ(std::memcmp(&before, &record_, sizeof record_), 0);

  // Running out of keys abandons the form too.
  driver_.push(chars("r"));
  EXPECT_EQ(run(), FormResult::kAbandoned);
  EXPECT_EQ(std::memcmp(&before, &record_, sizeof record_), 0);
}

TEST_F(FormTest, NavigationWrapsBothWaysAndRunsEntryHooks) {
  // Expected visits: field 0 at the start, Tab to 1, Enter to 2, Down to 3, Down wraps to 0,
  // Shift+Tab wraps to 3, Up to 2, Shift+Tab to 1.
  driver_.push({Key::kTab, Key::kEnter, Key::kDown, Key::kDown, Key::kShiftTab, Key::kUp,
                Key::kShiftTab, Key::kEsc});
  run();
  EXPECT_EQ(entered_, "0:D 1:C:\\OLD\\ 2:8 3:EDIT @FILE@ 0:D 3:EDIT @FILE@ 2:8 1:C:\\OLD\\ ");
}

TEST_F(FormTest, EntryHookSeesTheWorkingCopy) {
  driver_.push({Key::kTab, Key::kHome});
  // Home keeps the text, so 'D:' overwrites 'C:'; back in field 1 the hook sees 'D:\OLD\' from the
  // working copy, while the buffer still holds 'C:\OLD\'.
  driver_.push(chars("D:"));
  driver_.push({Key::kTab, Key::kShiftTab, Key::kEsc});
  run();
  EXPECT_EQ(entered_, "0:D 1:C:\\OLD\\ 2:8 1:D:\\OLD\\ ");
}

TEST_F(FormTest, KeyHookSeesEveryKeyFirst) {
  std::vector<Key> seen;
  // This hook stays on the form for the second run below too.
  form_.key_hook = [&](Key key) -> Key {
    seen.push_back(key);
    if (key == Key::kF10) return Key::kCtrlEnter;
    // kNone reaches the editing code, which neither beeps nor changes the field.
    if (key == Key::character('z')) return Key::kNone;  // swallowed
    if (key == Key::kF5) return Key::kEsc;
    return key;
  };
  driver_.push({Key::kTab, Key::kHome});
  driver_.push(chars("zE"));
  driver_.push(Key::kF10);
  EXPECT_EQ(run(), FormResult::kAccepted);
  EXPECT_STREQ(record_.data_dir, "E:\\OLD\\");
  // The five keys are Tab, Home, 'z', 'E' and F10: every key passes through the hook, whether it
  // is swallowed or not.
  EXPECT_EQ(seen.size(), 5u);

  driver_.push(chars("r"));
  // F5 becomes Esc, so the 'r' typed first never reaches the buffer.
  driver_.push(Key::kF5);
  EXPECT_EQ(run(), FormResult::kAbandoned);
  EXPECT_STREQ(record_.disposition, "D");
}

// A key script: characters as they stand, named keys in braces.
std::vector<Key> script(std::string_view text) {
  static const std::map<std::string_view, Key::Code> kNames = {
      {"Home", Key::kHome},   {"End", Key::kEnd},      {"Left", Key::kLeft},
      {"Right", Key::kRight}, {"Bs", Key::kBackspace}, {"Del", Key::kDelete},
      {"Ins", Key::kInsert},  {"CtrlY", Key::kCtrlY},  {"Tab", Key::kTab}};
  std::vector<Key> keys;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      const size_t close = text.find('}', i);
      keys.emplace_back(kNames.at(text.substr(i + 1, close - i - 1)));
      i = close;
    } else {
      keys.push_back(Key::character(static_cast<uint8_t>(text[i])));
    }
  }
  return keys;
}

TEST_F(FormTest, EditingKeys) {
  // Eight 'F' positions, so each case with this picture has a full field at 8 characters.
  const std::string path(8, 'F');
  const struct {
    std::string picture;
    const char* before;
    const char* keys;
    const char* stored;
    int cursor;  // the cursor's position in the field before F10
    int beeps;
  } cases[] = {
      // The cursor goes no further than just past the end of the text.
      {path, "C:\\AB", "{End}{Right}{Right}X", "C:\\ABX", 6, 0},
      {path, "C:\\AB", "{Right}{Right}{Right}{Right}{Right}{Right}{Right}X", "C:\\ABX", 6, 0},
      // A full field: typing beeps and changes nothing; the cursor stands
      // right of the field and Backspace deletes the last character.
      {path, "C:\\AB", "{End}CDEFG", "C:\\ABCDE", 8, 2},
      {path, "C:\\AB", "{End}CDEFG{Bs}", "C:\\ABCD", 7, 2},
      {path, "C:\\ABCDE", "{Ins}X", "C:\\ABCDE", 0, 1},
      {path, "C:\\ABCDE", "{Right}{Ins}X{Ins}X", "CX\\ABCDE", 2, 1},
      // Backspace deletes left of the cursor, Delete under it, always.
      {path, "C:\\AB", "{End}{Left}{Bs}", "C:\\B", 3, 0},
      {path, "C:\\AB", "{Home}{Bs}{Del}", ":\\AB", 0, 0},
      // The first character typed replaces the text, after a refused one too;
      // a cursor or editing key first keeps it; each visit starts afresh.
      {path, "C:\\AB", "d:", "D:", 2, 0},
      {path, "C:\\AB", "*d:", "D:", 2, 1},
      {path, "C:\\AB", "{Home}D", "D:\\AB", 1, 0},
      {path, "C:\\AB", "{Del}X", "X\\AB", 1, 0},
      {path, "C:\\AB", "{Ins}X", "XC:\\AB", 1, 0},
      {path, "C:\\AB", "{End}X{Tab}{Tab}Y", "Y", 1, 0},
      // Ctrl+Y empties the field.
      {path, "C:\\AB", "{End}{CtrlY}", "", 0, 0},
      {path, "C:\\AB", "{CtrlY}E:", "E:", 2, 0},
      // Pictures hold for every character: no shift into a refusing position.
      {"<KDR>##", "K12", "{Home}{Del}", "K12", 0, 1},
      {"<KDR>##", "K12", "{Right}{Ins}3", "K12", 1, 1},
      {"<KDR>##", "K12", "{End}{Bs}{Bs}5", "K5", 2, 0},
      {"##", "8", "-16", "16", 2, 1},
      {"##", "8", "{End}16", "81", 2, 1},
      // Blanks typed into a text are kept but for trailing ones.
      {std::string(10, '*'), "EDIT", "{End} -x  ", "EDIT -X", 9, 0},
  };
  // Each case replaces the form with the text field and a second field that Tab can move to; beeps
  // are counted as a difference because the driver lives for the whole test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before + std::string(" ") + c.keys);
    char text[31];
    char other[3] = "1";
    std::strcpy(text, c.before);
    form_.fields = {{"Text", 0, 1, 0, 20, c.picture, text, 0, true, nullptr},
                    {"Other", 1, 1, 1, 20, "##", other, 0, false, nullptr}};
    // Computed as the form does it; the 31-byte text buffer has room for every picture here, so
    // nothing is cut.
    const int width = static_cast<int>(picture_positions(c.picture).size());
    const int beeps = driver_.beeps();
    driver_.push(script(c.keys));
    // Checks the field on screen at window (0, 20), padded with blanks to its width, and the
    // cursor: for example 8 after '{End}CDEFG', where C, D and E fill the field and F and G beep.
    driver_.push_action([&] {
      std::string shown = c.stored;
      shown.resize(width, ' ');
      EXPECT_EQ(driver_.screen().text(8, 30, width), shown);
      EXPECT_EQ(driver_.cursor(), (Cursor{8, 30 + c.cursor, true}));
    });
    driver_.push(Key::kF10);
    EXPECT_EQ(run(), FormResult::kAccepted);
    // Trailing blanks are removed: 'EDIT' plus ' -x  ' leaves the cursor at 9 but stores 'EDIT
    // -X', upper-cased because this field has the flag.
    EXPECT_STREQ(text, c.stored);
    // A refused key before the first accepted one, as in '*d:', beeps but leaves the field fresh,
    // so 'd' still replaces the text.
    EXPECT_EQ(driver_.beeps() - beeps, c.beeps);
  }
}

TEST_F(FormTest, WidthIsCutToTheBuffer) {
  char small[4] = "AB";
  // The 4-byte buffer cuts the 30 positions to 3.
  form_.fields = {{"Short", 0, 1, 0, 20, std::string(30, 'F'), small, 0, true, nullptr}};
  driver_.push(Key::kEnd);
  driver_.push(chars("cdef"));
  driver_.push(Key::kF10);
  run();
  EXPECT_STREQ(small, "ABC");  // 3 positions; then the field is full
  EXPECT_EQ(ui_.screen().text(8, 30, 4), "ABC ");
  // End reaches 2, 'c' fills the third position as 'C', and 'd', 'e' and 'f' each beep; each test
  // gets a new fixture, so the count starts at 0.
  EXPECT_EQ(driver_.beeps(), 3);
}

TEST_F(FormTest, F1ShowsTheTopicOfTheFieldThenTheEditingKeys) {
  std::vector<uint16_t> topics;
  // Records each topic looked up, in order.
  ui_.help().lookup = [&](uint16_t topic) {
    topics.push_back(topic);
    return topic == 2 ? "Ctrl+Y empties the field." : "About this field.";
  };
  ui_.help().form_keys_topic = 2;
  driver_.push(Key::kF1);
  driver_.push_action([&] {
    EXPECT_EQ(ui_.screen().text(6, 4, 17), "About this field.");
    EXPECT_EQ(ui_.screen().text(8, 4, 25), "Ctrl+Y empties the field.");
  });
  // Down twice reaches field 2, whose topic 0x0108 is looked up next, so the Esc after each F1 is
  // taken by the help and only the last Esc ends the form.
  driver_.push({Key::kEsc, Key::kDown, Key::kDown, Key::kF1, Key::kEsc, Key::kEsc});
  run();
  EXPECT_EQ(topics, (std::vector<uint16_t>{0x0101, 2, 0x0108, 2}));
}

}  // namespace
}  // namespace qat::ui
