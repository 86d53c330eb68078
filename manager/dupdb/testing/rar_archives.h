// RAR 4 and RAR 5 archives of stored members, made byte by byte for tests
// (no RAR writer is free to install): lsar lists them and unar unpacks them.
#ifndef QAT_MANAGER_DUPDB_TESTING_RAR_ARCHIVES_H_
#define QAT_MANAGER_DUPDB_TESTING_RAR_ARCHIVES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace qat {

struct RarMember {
  std::string name;
  std::string data;
  // RAR 4 file flags: kRarFolder makes a folder entry (a RAR 5 one too),
  // kRarUnicodeName says the name holds a coded Unicode form after a NUL.
  uint16_t flags = 0;
};
inline constexpr uint16_t kRarFolder = 0x00E0;
inline constexpr uint16_t kRarUnicodeName = 0x0200;

std::string rar4_archive(const std::vector<RarMember>& members);
std::string rar5_archive(const std::vector<RarMember>& members);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_TESTING_RAR_ARCHIVES_H_
