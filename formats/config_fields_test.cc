#include "formats/config_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qat {
namespace {

static_assert(config_field("disk_buffer_size").offset == offsetof(ConfigRecord, disk_buffer_size));
static_assert(config_field("tester_command").count == kMaxTesters);
static_assert(config_field("archiver_pack").width == sizeof ConfigRecord{}.archiver_pack[0]);

// Each byte of a record belongs to exactly one field, in record order, and
// every name is found again.
void expect_every_byte_once(std::span<const ConfigField> fields, size_t record_size) {
  size_t next = 0;
  std::set<std::string_view> names;
  for (const ConfigField& field : fields) {
    EXPECT_EQ(field.offset, next) << field.name;
    EXPECT_TRUE(names.insert(field.name).second) << field.name;
    next = field.offset + field.size();
  }
  EXPECT_EQ(next, record_size);
}

TEST(ConfigFieldsTest, CoverEveryByteOnce) {
  expect_every_byte_once(kConfigFields, kConfigRecordSize);
  expect_every_byte_once(kUploadDirFields, kUploadDirRecordSize);
  for (const ConfigField& field : kConfigFields) EXPECT_EQ(find_config_field(field.name), &field);
  EXPECT_EQ(find_config_field("no_such_field"), nullptr);
}

// A signed directory field reads back negative.
TEST(ConfigFieldsTest, DirectoryFieldsReadAndWrite) {
  UploadDirRecord dir{};
  const ConfigField& conference = kUploadDirFields[9];
  ASSERT_EQ(conference.name, "conference");
  write_number(dir, conference, -1);
  EXPECT_EQ(dir.conference, -1);
  EXPECT_EQ(read_number(dir, conference), -1);
}

// Numbers have the widths the record stores them in; the kinds that hold
// one byte hold one byte per entry.
TEST(ConfigFieldsTest, KindsFitTheirWidths) {
  for (const ConfigField& field : kConfigFields) {
    switch (field.kind) {
      case FieldKind::kNumber:
      case FieldKind::kCode:
        EXPECT_TRUE(field.width == 1 || field.width == 2 || field.width == 4) << field.name;
        break;
      case FieldKind::kSigned:
        EXPECT_EQ(field.width, 2u) << field.name;
        break;
      case FieldKind::kYesNo:
      case FieldKind::kCharacter:
        EXPECT_EQ(field.width, 1u) << field.name;
        break;
      case FieldKind::kText:
      case FieldKind::kReserved:
        break;
    }
  }
}

// The file format page names each field at the offset and with the width
// of its row here, and leaves none out.
TEST(ConfigFieldsTest, AgreeWithTheFormatPage) {
  std::ifstream file(QAT_CONFIGURATION_PAGE);
  ASSERT_TRUE(file) << QAT_CONFIGURATION_PAGE;
  std::stringstream text;
  text << file.rdbuf();
  const std::string page = text.str();
  const size_t start = page.find("## ConfigRecord");
  const size_t end = page.find("## UploadDirRecord");
  ASSERT_LT(start, end);
  const std::string table = page.substr(start, end - start);
  const std::regex row(R"(\| (\d+) \| (\d+) \| [^|]+ \| `(\w+)` \|)");
  size_t rows = 0;
  for (auto m = std::sregex_iterator(table.begin(), table.end(), row); m != std::sregex_iterator();
       ++m, ++rows) {
    const ConfigField* field = find_config_field((*m)[3].str());
    ASSERT_NE(field, nullptr) << (*m)[3];
    EXPECT_EQ(field->offset, std::stoul((*m)[1])) << field->name;
    EXPECT_EQ(field->size(), std::stoul((*m)[2])) << field->name;
  }
  EXPECT_EQ(rows, std::size(kConfigFields));
}

TEST(ConfigFieldsTest, NumbersReadAndWriteTheRecord) {
  ConfigRecord c{};
  c.default_age_limit = -12;
  c.normal_mode_max_size = 0x12345678;
  c.tester_run_time[3] = 2;
  EXPECT_EQ(read_number(c, config_field("default_age_limit")), -12);
  EXPECT_EQ(read_number(c, config_field("normal_mode_max_size")), 0x12345678);
  EXPECT_EQ(read_number(c, config_field("tester_run_time"), 3), 2);

  write_number(c, config_field("disk_buffer_size"), 0x12345);  // cut to 16 bits
  EXPECT_EQ(+c.disk_buffer_size, 0x2345);
  write_number(c, config_field("default_age_limit"), -1);
  EXPECT_EQ(+c.default_age_limit, -1);
  EXPECT_EQ(c.log_verbose, 0);  // the byte after disk_buffer_size

  std::strcpy(c.archiver_ext[2], "ZIP");
  EXPECT_EQ(field_chars(c, config_field("archiver_ext"), 2).data(), c.archiver_ext[2]);
  EXPECT_EQ(field_chars(c, config_field("archiver_ext"), 2).size(), 4u);
}

}  // namespace
}  // namespace qat
