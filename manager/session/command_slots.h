// The configured command lines of the archivers, split into words once, and
// the placeholders ("@FILE@") filled into them for one run.
//
//   ArchiverCommands commands = split_archiver_commands(config);
//   std::vector<std::string> args = commands.slots[0].args;
//   substitute_token(args, "@FILE@", "C:\\UP\\NEW.ZIP");
#ifndef QAT_MANAGER_SESSION_COMMAND_SLOTS_H_
#define QAT_MANAGER_SESSION_COMMAND_SLOTS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_record.h"

namespace qat {

// One pre-split command line: the program word in upper case and the words,
// program word first, at most kMaxCommandWords.
struct CommandSlot {
  std::string program;
  std::vector<std::string> args;
};

// The most words a command slot keeps; words after the twelfth are ignored.
inline constexpr int kMaxCommandWords = 12;

// Splits a command line at blanks (a run of blanks is one separator) into
// the slot. An empty text leaves the slot as it is.
void split_command(std::string_view text, CommandSlot& slot);

// What substitute_token replaced, so that the caller can put it back.
struct Substitution {
  int index;             // the argument that held the token
  std::string previous;  // its text before
};

// Fills in a placeholder such as "@FILE@": the first argument after the
// program word that contains the token gets every occurrence replaced by the
// value. A value with a blank makes the whole argument one quoted argument;
// a double quote inside the value is passed on as a literal quote. nullopt
// when no argument holds the token.
std::optional<Substitution> substitute_token(std::vector<std::string>& args, std::string_view token,
                                             std::string_view value);

// The archivers' unpack commands, one slot per archiver of the configuration.
struct ArchiverCommands {
  std::array<CommandSlot, kMaxArchivers> slots;
};
ArchiverCommands split_archiver_commands(const ConfigRecord& config);

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_COMMAND_SLOTS_H_
