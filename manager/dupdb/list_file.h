// List files: the file areas an add walks, one file pattern a line ("C:\FILES\",
// "C:\FILES\*.ZIP", or a host path). Lines beginning with ";" or "%" are
// comments; blank lines are skipped; only the first 78 characters of a line
// count.
#ifndef QAT_MANAGER_DUPDB_LIST_FILE_H_
#define QAT_MANAGER_DUPDB_LIST_FILE_H_

#include <string>

#include "platform/file.h"

namespace qat {

// One line of a list file.
struct ListLine {
  std::string text;       // without trailing blanks, tabs and line ends; at most 78 characters
  bool too_long = false;  // the line had more than 78 characters (text holds the first 78)
};

// Reads the next line of a list file that is not empty and not a comment;
// false at the end of the file, or when a read fails (*read_error its errno,
// else 0).
bool next_list_line(File& list, ListLine* line, int* read_error);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_LIST_FILE_H_
