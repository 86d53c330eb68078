// The BBS ad database readers on arbitrary bytes: as the board's database
// (tag, records, trailer) and as a source to merge ("AD03" or "AD02").
#include <cstdint>
#include <vector>

#include "manager/ads/ad_database.h"
#include "platform/testing/scratch_drives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qat::ScratchDrives drives;
  drives.write_host("c/BBSADS.DB", std::string_view(reinterpret_cast<const char*>(data), size));
  auto file = drives.fs().open("C:\\BBSADS.DB", "rb", qat::Share::deny_all);
  if (!file) return 0;
  std::vector<qat::AdRecord> table;
  int read_error = 0;
  if (qat::read_ad_database(*file, table, &read_error) == qat::AdCheck::kOk) {
    qat::sort_ad_records(table);
  }
  size_t count = 0;
  table.clear();
  if (qat::read_ad_source(*file, table, &count, &read_error)) qat::sort_ad_records(table);
  return 0;
}
