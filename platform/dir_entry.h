// A directory entry as DOS describes it: its name, attribute bits, date,
// time and size.
#ifndef QAT_PLATFORM_DIR_ENTRY_H_
#define QAT_PLATFORM_DIR_ENTRY_H_

#include <cstdint>
#include <string>

namespace qat {

// DOS attribute bits.
enum : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrLabel = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// One directory entry as find first/next returns it.
struct FindData {
  std::string name;  // as stored on the host (its case kept)
  uint8_t attrib = 0;
  uint16_t time = 0;  // DOS time: hours << 11 | minutes << 5 | seconds / 2
  uint16_t date = 0;  // DOS date: (year - 1980) << 9 | month << 5 | day
  int64_t size = 0;
};

// An entry's kind as a directory listing tells it, without a look at the
// entry itself.
enum class ListedKind { kUnknown, kFile, kDirectory };

struct ListedEntry {
  std::string name;  // as stored on the host
  ListedKind kind = ListedKind::kUnknown;
};

}  // namespace qat

#endif  // QAT_PLATFORM_DIR_ENTRY_H_
