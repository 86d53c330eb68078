/*
 * Drives the Archivers editor through the TableEditorsTest fixture with a table of three used
 * entries (ARJ, LZH and ZIP), with ZIP as the primary. Each run picks a pick list row with choose
 * and then types into that entry's form. The tests check placement and help topics, that Esc
 * stores nothing, how convert, window and errorlevel go out and back, the primary switch, how
 * clearing an extension compacts the table, and the order of the check reports, which reports()
 * collects.
 */
#include "manager/forms/archivers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "manager/forms/table_editors_test_fixture.h"

namespace qat {
namespace {

using ui::Key;

// Twelve words is one more than the eleven that the checks accept in a command.
constexpr char kTwelveWords[] = "a b c d e f g h i j k l";

class ArchiversTest : public TableEditorsTest {
 protected:
  void SetUp() override {
    TableEditorsTest::SetUp();
    ConfigRecord& c = session_.config;
    const char* ext[] = {"ARJ", "LZH", "ZIP"};
    for (int i = 0; i < 3; ++i) {
      std::strcpy(c.archiver_ext[i], ext[i]);
      std::snprintf(c.archiver_pack[i], sizeof c.archiver_pack[i], "%s a @ARC@ @FILE@", ext[i]);
      std::snprintf(c.archiver_unpack[i], sizeof c.archiver_unpack[i], "%s x @ARC@", ext[i]);
      std::snprintf(c.archiver_test[i], sizeof c.archiver_test[i], "%s t @ARC@", ext[i]);
      c.archiver_window[i] = 1;
      c.archiver_known[i] = 1;
    }
    c.archiver_count = 3;
    c.primary_archiver = 2;
    // A template is named so that a comment command does not report E153.
    std::strcpy(c.comment_template, "C:\\QAT\\COMMENT.TPL");
  }

  // Chooses pick list row `row` and types `keys` into the form.
  void edit(int row, const std::vector<Key>& keys) {
    choose(row);
    driver_.push(keys);
    // Each call edits one entry and then returns.
    archivers_editor(session_);
    EXPECT_EQ(driver_.pending(), 0u);
  }
};

TEST_F(ArchiversTest, PickListAndFormPlacement) {
  session_.config.archiver_convert[2] = 7;  // shown D
  session_.config.archiver_errorlevel[2] = 3;
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(8, 34).ch, 0xDA);
    EXPECT_EQ(screen.at(19, 45).ch, 0xD9);
    EXPECT_EQ(screen.text(9, 35, 10), "   ARJ    ");
    EXPECT_EQ(screen.text(11, 35, 10), "   ZIP    ");
    EXPECT_EQ(screen.text(12, 35, 10), "  Unused  ");
    EXPECT_EQ(screen.text(18, 35, 10), "  Unused  ");
    EXPECT_EQ(screen.attr(10, 35), 0x70);
    EXPECT_EQ(screen.attr(20, 37), 0x08);  // shadow
  });
  // Two Downs move the bar from ARJ to ZIP; help topic 0x0500 belongs to the list.
  driver_.push(Key::kDown);
  driver_.push(Key::kDown);
  driver_.push_action([this] {
    EXPECT_EQ(ui_.help_topic(), 0x0500);
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.attr(11, 35), 0x1F);  // the bar on ZIP
    EXPECT_EQ(screen.text(11, 35, 10), "   ZIP    ");
  });
  driver_.push(Key::kEnter);
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(9, 3).ch, 0xDA);
    EXPECT_EQ(screen.at(17, 75).ch, 0xD9);
    const struct {
      int row, col;
      const char* text;
    } prompts[] = {{10, 5, "Extension"},
                   {11, 5, "Primary format  (Yes/No)"},
                   {11, 38, "Convert  (Default/Never/Always)"},
                   {12, 5, "Run in a window  (Yes/No)"},
                   {12, 38, "Successful errorlevel"},
                   {13, 5, "Pack"},
                   {14, 5, "Unpack"},
                   {15, 5, "Test"},
                   {16, 5, "Comment"}};
    for (const auto& p : prompts) {
      EXPECT_EQ(screen.text(p.row, p.col, std::strlen(p.text)), p.text);
      EXPECT_EQ(screen.attr(p.row, p.col), 0x0B) << p.text;
    }
    // The form opens on the extension field, drawn as the field being edited, with help topic
    // 0x0501.
    EXPECT_EQ(screen.text(10, 32, 3), "ZIP");
    EXPECT_EQ(screen.attr(10, 32), 0x71);
    EXPECT_EQ(screen.text(11, 32, 1), "Y");
    EXPECT_EQ(screen.text(11, 71, 1), "D");
    EXPECT_EQ(screen.text(12, 32, 1), "Y");
    // The three-digit width leaves two blanks after "3"; column 73 is the last column of that
    // field.
    EXPECT_EQ(screen.text(12, 71, 3), "3  ");
    EXPECT_EQ(screen.attr(12, 73), 0x70);
    // Only the first 17 of the 60 command columns are compared; column 73 is the sixtieth (14 +
    // 59).
    EXPECT_EQ(screen.text(13, 14, 17), "ZIP a @ARC@ @FILE");
    EXPECT_EQ(screen.attr(13, 73), 0x70);  // 60 columns
    EXPECT_EQ(screen.text(17, 44, 30), " F1-Help  F10-Keep  ESC-Abort ");
    EXPECT_EQ(ui_.help_topic(), 0x0501);
  });
  // Tab order follows kRows, not screen position: two Tabs reach Convert, which has help topic
  // 0x0503.
  driver_.push(Key::kTab);
  driver_.push(Key::kTab);
  driver_.push_action([this] { EXPECT_EQ(ui_.help_topic(), 0x0503); });
  driver_.push(Key::kEsc);
  archivers_editor(session_);
  EXPECT_EQ(driver_.pending(), 0u);
}

TEST_F(ArchiversTest, EscStoresNothing) {
  // The record is copied before, then compared byte by byte after Esc on the pick list and after
  // Esc on a form that was typed into.
  const ConfigRecord before = session_.config;
  driver_.push(Key::kEsc);  // the pick list
  archivers_editor(session_);
  edit(0, {Key::character('Z'), Key::kTab, Key::character('Y'), Key::kEsc});
  EXPECT_EQ(std::memcmp(&before, &session_.config, sizeof before), 0);
  EXPECT_FALSE(session_.config_changed);
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(ArchiversTest, ConvertWindowAndErrorlevelBothWays) {
  const struct {
    uint8_t stored;
    const char* typed;  // nullptr: kept as shown
    uint8_t kept;
  } cases[] = {{0, nullptr, 0}, {1, nullptr, 1}, {2, nullptr, 2}, {9, nullptr, 0},
               {0, "a", 2},     {0, "n", 1},     {2, "d", 0}};
  for (const auto& c : cases) {
    ConfigRecord& config = session_.config;
    config.archiver_convert[1] = c.stored;
    choose(1);
    // Two Tabs reach Convert, one more reaches the window switch and one more reaches the
    // errorlevel.
    driver_.push(Key::kTab);
    driver_.push(Key::kTab);
    if (c.typed) driver_.push(ui::chars(c.typed));
    driver_.push(Key::kTab);
    driver_.push(ui::chars("n"));
    driver_.push(Key::kTab);
    // 255 fits the three-digit field and is stored as it is.
    driver_.push(ui::chars("255"));
    driver_.push(Key::kF10);
    archivers_editor(session_);
    EXPECT_EQ(config.archiver_convert[1], c.kept) << int{c.stored} << (c.typed ? c.typed : "");
    EXPECT_EQ(config.archiver_window[1], 0);
    EXPECT_EQ(uint16_t{config.archiver_errorlevel[1]}, 255);
  }
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(ArchiversTest, PrimaryFormat) {
  ConfigRecord& c = session_.config;
  // N leaves primary_archiver alone, so only a Yes on another entry moves it.
  edit(2, {Key::kTab, Key::character('n'), Key::kF10});  // N on the primary entry: still primary
  EXPECT_EQ(uint16_t{c.primary_archiver}, 2);
  edit(0, {Key::kTab, Key::character('y'), Key::kF10});
  EXPECT_EQ(uint16_t{c.primary_archiver}, 0);
  edit(2, {Key::kTab, Key::character('n'), Key::kF10});
  EXPECT_EQ(uint16_t{c.primary_archiver}, 0);
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(ArchiversTest, CompactionRecountAndKnownExtensions) {
  ConfigRecord& c = session_.config;
  // Clearing the extension of entry 0: the others move up, the primary with them.
  edit(0, {Key::kCtrlY, Key::kF10});
  EXPECT_EQ(uint16_t{c.archiver_count}, 2);
  EXPECT_STREQ(c.archiver_ext[0], "LZH");
  EXPECT_STREQ(c.archiver_ext[1], "ZIP");
  EXPECT_STREQ(c.archiver_pack[1], "ZIP a @ARC@ @FILE@");
  EXPECT_EQ(c.archiver_window[1], 1);
  // ZIP moved from index 2 to index 1, and primary_archiver moved with it.
  EXPECT_EQ(uint16_t{c.primary_archiver}, 1);
  // The freed last slot is cleared field by field rather than left holding ZIP's old values.
  EXPECT_STREQ(c.archiver_ext[2], "");
  EXPECT_STREQ(c.archiver_pack[2], "");
  EXPECT_EQ(c.archiver_window[2], 0);

  // A new extension in unused row 8 becomes entry 2; known or not by name.
  const struct {
    const char* typed;
    uint8_t known;
  } cases[] = {{"zp", 0}, {"zoo", 1}, {"hyp", 1}, {"JAR", 0}};
  for (const auto& e : cases) {
    std::vector<Key> keys = ui::chars(e.typed);
    keys.push_back(Key::kF10);
    // Row 8 is unused, but the new entry moves up to index 2, right after the two used ones.
    edit(8, keys);
    const int i = c.archiver_count - 1;
    EXPECT_EQ(i, 2) << e.typed;
    EXPECT_EQ(c.archiver_known[i], e.known) << e.typed;
    edit(2, {Key::kCtrlY, Key::kF10});  // and gone again
    EXPECT_EQ(uint16_t{c.archiver_count}, 2);
  }
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(ArchiversTest, ChecksInOrder) {
  const struct {
    // E150 comes only from Always on the primary entry; E151 from twelve words in any command;
    // E152 from a redirect in unpack or test but not in pack; E153 from a comment command with no
    // template, reported before E151.
    int entry;
    const char* field;  // "convert", "pack", "unpack", "test", "comment", "no template"
    const char* value;
    std::vector<std::string> expected;
  } cases[] = {
      {2, "convert", "A", {"E E150"}},
      {1, "convert", "A", {}},
      {0, "pack", "a b c d e f g h i j k", {}},
      {0, "pack", kTwelveWords, {"E E151 pack"}},
      {0, "pack", "ARJ a @ARC@ >NUL", {}},
      {0, "unpack", "ARJ x @ARC@ >NUL", {"E E152 unpack"}},
      {0, "unpack", kTwelveWords, {"E E151 unpack"}},
      {0, "test", "ARJ t @ARC@ > X", {"E E152 self-test"}},
      {0, "test", kTwelveWords, {"E E151 self-test"}},
      {0, "comment", "ARJ c @ARC@ -z@FILE@", {}},
      {0, "comment", kTwelveWords, {"E E151 commenting"}},
      {0, "no template", "", {}},
      {0, "no template", "ARJ c @ARC@ -z@FILE@", {"E E153"}},
      {0, "no template", kTwelveWords, {"E E153", "E E151 commenting"}},
  };
  for (const auto& t : cases) {
    // Calling SetUp again restores the three entries and the template, since each case changes
    // them.
    SetUp();  // a fresh table for each case
    ConfigRecord& c = session_.config;
    const std::string field = t.field;
    // 2 is Always.
    if (field == "convert") c.archiver_convert[t.entry] = 2;
    if (field == "pack") std::strcpy(c.archiver_pack[t.entry], t.value);
    if (field == "unpack") std::strcpy(c.archiver_unpack[t.entry], t.value);
    if (field == "test") std::strcpy(c.archiver_test[t.entry], t.value);
    if (field == "no template") c.comment_template[0] = '\0';
    if (field == "comment" || field == "no template") {
      std::strcpy(c.archiver_comment[t.entry], t.value);
    }
    edit(t.entry, {Key::kF10});
    EXPECT_EQ(reports(), t.expected) << t.field << " " << t.value;
  }
}

}  // namespace
}  // namespace qat
