// Where the DOS drives live on the host: a drive map such as
// "C=/srv/bbs/c;D=/srv/bbs/files" (the text of QAT_DRIVES), and the
// conversion of host absolute paths to the drive whose root is their longest
// prefix. A value: it does no lookups beyond resolving the roots' links once.
//
//   DriveMap map = DriveMap::parse("C=/srv/bbs/c;D=/srv/bbs/files");
//   if (!map.error().empty()) ...;                  // bad entries were left out
//   std::optional<DrivePath> where = map.locate("/srv/bbs/files/area1/x.zip");
//   where->dos();                                    // "D:\AREA1\X.ZIP"
#ifndef QAT_PLATFORM_DRIVE_MAP_H_
#define QAT_PLATFORM_DRIVE_MAP_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qat {

// A path on a drive: the drive letter and the names below the drive's root,
// with "." and ".." folded (never above the root) and the case of the names
// as written.
struct DrivePath {
  char drive = 'C';
  std::vector<std::string> names;

  // Appends the names of a relative path ("A\B\..\C"). In a DOS path
  // backslashes and slashes both separate, and names drop trailing dots
  // ("NAME." is "NAME"); in a host path only slashes separate, and names are
  // kept as they stand (a backslash is part of a host name).
  void append(std::string_view path, bool dos_names);
  // The full DOS form: "C:\QAT\DATA.DB", upper case, "C:\" for the root.
  std::string dos() const;
};

class DriveMap {
 public:
  // Parses a drive map: entries "letter=absolute host folder" (or
  // "letter:=folder") separated by ";". An empty text maps drive C: to "/".
  // Bad entries are left out, and error() names the first of them.
  static DriveMap parse(std::string_view text);

  // Empty when the text was well formed.
  const std::string& error() const { return error_; }

  // The host folder of a drive letter (either case) in normal form, or
  // nullopt when the drive is not mapped.
  std::optional<std::string> root(char drive) const;

  // The drive path of a host absolute path: the drive whose root (or that
  // root with its links resolved) is the longest whole-component prefix,
  // and the names below it as written. nullopt when it lies on no drive.
  std::optional<DrivePath> locate(std::string_view host_path) const;

 private:
  struct Drive {
    std::string root;       // normal form; empty when the drive is not mapped
    std::string real_root;  // the same folder with links resolved, when that differs
  };
  std::array<Drive, 26> drives_;
  std::string error_;
};

}  // namespace qat

#endif  // QAT_PLATFORM_DRIVE_MAP_H_
