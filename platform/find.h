// Directory search as DOS does it: find first/next with an attribute mask and
// DOS wildcards over a file system.
#ifndef QAT_PLATFORM_FIND_H_
#define QAT_PLATFORM_FIND_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dir_entry.h"

namespace qat {

class FileSystem;

// True when a name matches a DOS wildcard pattern, case-insensitively. Base
// name and extension (after the last dot) are compared apart, whatever their
// length: "*" matches the rest of its part (what follows it in the part is
// not compared, as in DOS), "?" one character or none at the end of a part.
// "*.*" matches every name; a pattern without a dot matches only names
// without one ("*" matches "README", not "README.TXT").
bool dos_wildcard_match(std::string_view pattern, std::string_view name);
// True when a file pattern holds a wildcard ("*" or "?").
bool has_wildcard(std::string_view pattern);

// The host path a path leads to once every link in it is followed; nullopt
// when it leads nowhere (a dangling link, a loop).
std::optional<std::string> resolved_path(const std::string& host_path);

// Walks the entries of one directory of a file system that match a file
// pattern such as "C:\FILES\*.ZIP". Normal files always match; hidden, system and directory
// entries only when their bit is in the mask, as in DOS. "." and ".." are
// never returned, nor are devices, FIFOs and sockets. Entries come in the
// byte order of their host names. A name beginning with "." is hidden;
// read-only means no write permission for the owner. A link to a file is a
// file (a dangling link too, so that it can be deleted); a link to a
// directory is reported as a directory entry but callers never enter it
// (is_link tells). A link is never read-only.
class DirSearch {
 public:
  // How much of an entry a search looks up. kKindsOnly takes an entry the
  // listing tells is a file or a directory (no link) as it is, without
  // looking at it: its data has name and attributes but no read-only bit,
  // date, time or size, which a caller that opens the file takes there.
  enum class Detail { kFull, kKindsOnly };

  explicit DirSearch(FileSystem& fs);
  ~DirSearch();
  // false when nothing matches (or the directory does not exist).
  bool first(std::string_view pattern, uint8_t attrib_mask, Detail detail = Detail::kFull);
  bool next();
  const FindData& data() const;
  bool is_link() const;

 private:
  struct State;
  FileSystem& fs_;
  std::unique_ptr<State> state_;
};

}  // namespace qat

#endif  // QAT_PLATFORM_FIND_H_
