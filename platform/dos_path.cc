/*
 * Splits DOS paths into drive, directory, name and extension, puts DOS text into upper case while
 * leaving host paths that begin with "/" as written, and appends a directory's trailing backslash
 * to a fixed record field or a string.
 */
#include "platform/dos_path.h"

#include <cstring>

namespace qat {

PathParts split_path(std::string_view dos_path) {
  PathParts out;
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    out.drive = dos_path.substr(0, 2);
    dos_path.remove_prefix(2);
  }
  size_t slash = dos_path.find_last_of("\\/");
  size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  out.dir = dos_path.substr(0, name_start);
  std::string_view file = dos_path.substr(name_start);
  // The last dot decides, so "A.B.C" gives name "A.B" and extension ".C"; with no dot the whole
  // file is the name.
  size_t dot = file.find_last_of('.');
  // "." and ".." are names, not extensions.
  if (file == "." || file == "..") dot = std::string_view::npos;
  out.name = file.substr(0, dot);
  if (dot != std::string_view::npos) out.ext = file.substr(dot);
  return out;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_upper(c);
  return out;
}

std::string upper_dos_path(std::string_view path) {
  return !path.empty() && path[0] == '/' ? std::string(path) : to_upper(path);
}

void add_trailing_backslash(std::span<char> path) {
  // strnlen keeps an unterminated field from being read past its size; the backslash and a new
  // terminator need two free bytes, so length + 1 must stay below the size.
  const size_t length = strnlen(path.data(), path.size());
  if (length == 0 || path[length - 1] == '\\' || length + 1 >= path.size()) return;
  path[length] = '\\';
  path[length + 1] = '\0';
}

void add_trailing_backslash(std::string& path) {
  if (!path.empty() && path.back() != '\\') path += '\\';
}

}  // namespace qat
