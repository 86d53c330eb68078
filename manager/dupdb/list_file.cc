/*
 * Reads a list file in pieces and keeps the first 78 characters of each line, flagging longer
 * lines. It trims trailing blanks and skips blank lines and comment lines.
 */
#include "manager/dupdb/list_file.h"

namespace qat {

namespace {

constexpr size_t kListLineLength = 78;  // characters of a list file line

}  // namespace

bool next_list_line(File& list, ListLine* line, int* read_error) {
  *read_error = 0;
  char piece[kListLineLength + 1];
  for (;;) {
    line->text.clear();
    line->too_long = false;
    bool complete = false;
    bool any = false;
    while (!complete) {
      const ReadResult got = list.get_line(piece, sizeof piece);
      if (got.failed()) {
        *read_error = got.error();
        return false;
      }
      if (got.at_end()) break;
      any = true;
      std::string_view text(piece);
      complete = !text.empty() && text.back() == '\n';
      // A complete line's line feed is not counted, so 78 characters and a line feed fit. The
      // count is taken before trimming, so trailing blanks past column 78 also mark a line too
      // long.
      if (line->text.size() + text.size() > kListLineLength + (complete ? 1 : 0)) {
        line->too_long = true;
      }
      if (line->text.size() < kListLineLength) {
        line->text.append(text.substr(0, kListLineLength - line->text.size()));
      }
    }
    if (!any) return false;
    const size_t end = line->text.find_last_not_of(" \t\r\n");
    line->text.resize(end == std::string::npos ? 0 : end + 1);
    if (line->text.empty() || line->text[0] == ';' || line->text[0] == '%') continue;
    return true;
  }
}

}  // namespace qat
