// qat-make-db DB INDEX RECORDS: writes a compiled duplication database of
// random records and its normal index, for the whole-process benchmarks.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "inspect/test_database.h"

namespace {

bool write_file(const char* path, const std::string& bytes) {
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qat-make-db DB INDEX RECORDS\n");
    return 2;
  }
  const size_t count = std::strtoull(argv[3], nullptr, 10);
  std::vector<qat::DupRecord> records(count);
  std::mt19937 random(1);
  for (qat::DupRecord& r : records) {
    r.crc = random();
    r.size = static_cast<int32_t>(random() % 4000000);
    r.date = static_cast<uint16_t>(((15 + random() % 30) << 9) | ((1 + random() % 12) << 5));
  }
  const qat::TestDatabase db = qat::build_test_database(std::move(records), false);
  if (!write_file(argv[1], db.db) || !write_file(argv[2], db.index)) {
    std::perror("qat-make-db");
    return 1;
  }
  return 0;
}
