// Looking files up in the duplication database, which stays as it is (-K).
//
//   LookupSummary summary;
//   WalkResult result = look_up_files(op, commands, "C:\\UPLOADS\\*.ZIP", {}, stdout, &summary);
//
// Every file and archive member is fingerprinted as the add does
// (fingerprints.h) and looked up by CRC and size: in the compiled part of the
// database through its index (the records of the fingerprint's bucket), in
// the part appended since by reading it. The index is trusted when the block
// sums that the compile wrote beside the database (block_sums.h) name it and
// every block read of the compiled part has the CRC they hold for it; where
// the sums are missing, unreadable, name another index or a block differs,
// the index is validated against the whole compiled part first; a look-up
// that needs most of the compiled part validates and searches it in one pass
// over it. An index that is missing or fails validation is said so, and the
// whole database is read instead. A record marked deleted (an odd day) does
// not count. Database and index are opened for reading, denying only
// writers: nothing is written to them.
//
// As the walk goes (in batches, so that a look-up's memory does not grow
// with its uploads; the last once it is done), one line a fingerprint goes
// to `out`, in the order of the walk: "known" or "new", the CRC in 8 hex
// digits, the size as the record stores it, for a known one the year and
// month of its record (of the compiled part first, else the first
// appended), and the file's DOS path (its host path where files whose
// names differ only by case share it, told within a batch, which ends
// between folders); for a member the archive's path, a colon and the
// member's name, each control character in them written as "^" and a
// letter ("^J"):
//
//   known 1A2B3C4D 12345 2024-03 C:\FILES\GAME.ZIP:README.TXT
//   new 0BADF00D 100 C:\FILES\NOTES.TXT
//
// A run stopped (Ctrl+C, SIGTERM, Esc) before the last line was written ends
// the lines with kStoppedLine, so that a reader of the last line knows the
// lines cover only part of the target.
#ifndef QAT_MANAGER_DUPDB_LOOKUP_H_
#define QAT_MANAGER_DUPDB_LOOKUP_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manager/dupdb/block_sums.h"
#include "manager/dupdb/dup_files.h"
#include "manager/dupdb/fingerprints.h"
#include "manager/session/command_slots.h"
#include "manager/session/engine_context.h"
#include "manager/session/status.h"
#include "platform/file.h"

namespace qat {

// How the compiled part was searched.
enum class IndexUse {
  kSummed,      // through the index, each block read checked against the block sums
  kIndexed,     // through the index, validated against the whole compiled part
  kNoIndex,     // there is no index: the whole database was read
  kInvalid,     // the index failed validation: the whole database was read
  kUnreadable,  // a read of the database failed (errno says why): entries may lack a date
};

// The last line of a look-up's or report's lines when its run was stopped
// before their end.
inline constexpr char kStoppedLine[] =
    "stopped the run was stopped before its end: this report is partial\n";

struct LookupSummary {
  long known = 0;      // fingerprints found in the database
  bool whole = false;  // written to their end before any stop, and put on the disk
  IndexUse index = IndexUse::kIndexed;
};

// Looks up the files of a target (as add_to_database takes it) and writes
// the lines. Status::kNotFound when there is no database (nothing is looked
// up) or a folder to walk could not be reached (the others are looked up),
// kCannotOpen when the database or the list file cannot be opened, kBadSize
// when the database breaks the size rule, kNotDatabase when it is a file of
// another kind (dup_files.h); else WalkOutcome::kIncomplete
// when a file or member could not be fingerprinted (named on the reporter;
// the others are looked up and their lines written), kNoMatch when no file
// matches the target.
WalkResult look_up_files(const EngineContext& op, const ArchiverCommands& commands,
                         std::string_view target, const WalkOptions& options, std::FILE* out,
                         LookupSummary* summary);

// One fingerprint to look up, and the date of the record that holds it.
struct LookupEntry {
  uint32_t crc;
  int32_t size;  // as a record stores it
  std::optional<uint16_t> date;
};

// The configured database's paths when it exists; nullopt, said on the
// reporter, when it does not, *missing then the status to return
// (find_database).
std::optional<DupPaths> existing_database(const EngineContext& op, Status* missing);

// Sets the date of every entry that the database holds, as the lookup above
// reads it (opened for reading, denying only writers; read again when a
// compile replaced it meanwhile); *index_use says how, and the reporter
// says so when the whole database was read. Status::kCannotOpen when it
// cannot be opened, kBadSize when it breaks the size rule, kNotDatabase when
// it is a file of another kind.
Status date_from_database(const EngineContext& op, const DupPaths& paths,
                          std::span<LookupEntry> entries, IndexUse* index_use);

// Sets the date of every entry that an open database holds, looking the
// compiled part up through the index (nullptr: there is none) when the block
// sums (nullptr: there are none) vouch for each block read, else when it
// passes validation against the whole compiled part. buffer serves the other
// reads (whole records at a time; it holds at least one).
IndexUse find_in_database(File& database, File* index, const BlockSums* sums, bool high_perf,
                          std::span<LookupEntry> entries, std::span<uint8_t> buffer);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_LOOKUP_H_
