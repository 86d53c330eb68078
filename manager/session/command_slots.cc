/*
 * Splits each configured archiver's unpack command into a slot of words once, and fills a
 * placeholder into a caller's copy of a slot's words for one program run. split_archiver_commands
 * applies split_command to each archiver that configured_archivers counts. substitute_token edits
 * only the copy it is given and returns the argument's earlier text, so the same copy can be put
 * back and filled again.
 */
#include "manager/session/command_slots.h"

#include <algorithm>

#include "platform/dos_path.h"

namespace qat {

void split_command(std::string_view text, CommandSlot& slot) {
  // Returning before the reset means an empty text leaves the slot's earlier words and program in
  // place.
  if (text.empty()) return;
  slot = CommandSlot();
  size_t i = 0;
  while (static_cast<int>(slot.args.size()) < kMaxCommandWords) {
    i = text.find_first_not_of(' ', i);
    if (i == std::string_view::npos) break;
    // The last word has no blank after it; find gives npos, which min clamps to the text's end.
    const size_t end = std::min(text.find(' ', i), text.size());
    slot.args.emplace_back(text.substr(i, end - i));
    i = end;
  }
  if (slot.args.empty()) return;
  // Only the program word is upper-cased: "arj  x" gives program "ARJ" and the words "ARJ", "x".
  for (char& c : slot.args[0]) c = to_upper(c);
  slot.program = slot.args[0];
}

std::optional<Substitution> substitute_token(std::vector<std::string>& args, std::string_view token,
                                             std::string_view value) {
  if (token.empty()) return std::nullopt;
  // Starting at 1 keeps the program word from ever being filled.
  for (size_t index = 1; index < args.size(); ++index) {
    std::string& arg = args[index];
    if (arg.find(token) == std::string::npos) continue;
    Substitution done{static_cast<int>(index), arg};
    // A quote inside the value stays a literal quote of this one argument.
    std::string filled;
    for (char c : value) {
      if (c == '"') filled += '\\';
      filled += c;
    }
    std::string text;
    size_t from = 0;
    for (size_t at = arg.find(token); at != std::string::npos; at = arg.find(token, from)) {
      text.append(arg, from, at - from);
      text += filled;
      from = at + token.size();
    }
    text.append(arg, from);
    if (value.find(' ') != std::string_view::npos) text = '"' + text + '"';
    arg = std::move(text);
    return done;
  }
  return std::nullopt;
}

ArchiverCommands split_archiver_commands(const ConfigRecord& config) {
  ArchiverCommands commands;
  for (int i = 0; i < configured_archivers(config); ++i) {
    split_command(config.archiver_unpack[i], commands.slots[i]);
  }
  return commands;
}

}  // namespace qat
