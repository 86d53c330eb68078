// Case-insensitive names on the host: DOS names are upper case, host names
// keep whatever case they were made with. An exact match always wins and
// costs one lookup; other cases are answered from a cache of each
// directory's names, kept until the directory changes.
#ifndef QAT_PLATFORM_HOST_NAMES_H_
#define QAT_PLATFORM_HOST_NAMES_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qat {

class HostNames {
 public:
  // The name of the entry of a host directory that equals name ignoring case
  // (an exact match wins; of several other cases the first in byte order);
  // nullopt when there is none.
  std::optional<std::string> entry_name(std::string_view host_dir, std::string_view name);

  // The host path of names below a host folder: each existing component
  // matched ignoring case; components that do not exist are kept upper
  // case, so that a new file is created under its DOS name. A path that
  // exists as written costs one lookup.
  std::string resolve(const std::string& root, std::vector<std::string> names);

 private:
  // Upper-cased names of one host directory, kept while it is unchanged.
  struct DirNames {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    timespec ctime{};
    // The directory changed so close to the scan that a later change could
    // leave its times as they were; a miss is then checked by a new scan.
    bool racy = false;
    std::unordered_map<std::string, std::string> by_upper;
  };

  // Host name of the entry of dir whose name equals name ignoring case,
  // when there is no exact match. Served from the cache of its names.
  std::optional<std::string> find_ignoring_case(const std::string& dir, std::string_view name);
  static bool scan(const std::string& dir, const struct stat& st, DirNames* names);
  static bool unchanged(const DirNames& names, const struct stat& st);

  std::unordered_map<std::string, DirNames> cache_;
};

}  // namespace qat

#endif  // QAT_PLATFORM_HOST_NAMES_H_
