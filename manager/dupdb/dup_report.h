// Reporting where the same content lies in a file area (-D): which files and
// archive members share a fingerprint, and which archives share members.
//
//   DuplicateSummary summary;
//   Status result = report_duplicates(op, commands, "C:\\FILES\\", {.recurse = true}, false,
//                                     stdout, &summary);
//
// The walk is the add's and the lookup's (fingerprints.h): a place is a file
// the walk met or a member inside it, named as the lookup names it (the
// file's DOS path; for a member the archive's path, a colon and the member's
// name, control characters written as "^" and a letter). Members of nested
// archives belong to the archive the walk met. Places of zero length are
// counted but left out of the report: every empty file is alike.
//
// Once the walk is done the lines go to `out`, one line each:
//
//   same 1A2B3C4D 12345 C:\FILES\A.ZIP:README.TXT
//   same 1A2B3C4D 12345 C:\OTHER\B.ZIP:READ.ME
//   pair 15/15 15/40 C:\FILES\A.ZIP<TAB>C:\OTHER\B.ZIP
//   covered 15 C:\FILES\A.ZIP
//   total 120 places, 15 fingerprints in more than one place, 184320 bytes in duplicates
//
// "same": every place of a fingerprint (CRC in 8 hex digits, size in bytes;
// with dates, the year and month of its record in the duplication database
// when it has one) met twice or more, a group of lines, in walk order; the groups in the
// order of their first places. "pair": two archives that share members: how
// many of the first one's members the second holds, of how many, then the
// same for the second; a tab (never part of a name) parts the two names. The
// pairs come in the order of their first archives, then their second ones.
// A fingerprint held by more than kMaxPairedArchives archives (a common
// FILE_ID.DIZ) is left out of the pairs: it says nothing about which
// archives are alike, and its pairs would swamp the report. "covered": an
// archive every member of which lies somewhere else too, with its member
// count. "total": places walked (the empty ones too), fingerprints met more
// than once, and the bytes the copies after each fingerprint's first take.
//
// Memory: 16 bytes a place, 4 more while the groups are formed, and the
// names (a file's path once, a member's own name), plus the pairs reported.
#ifndef QAT_MANAGER_DUPDB_DUP_REPORT_H_
#define QAT_MANAGER_DUPDB_DUP_REPORT_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manager/dupdb/fingerprints.h"
#include "manager/dupdb/lookup.h"
#include "manager/session/command_slots.h"
#include "manager/session/operation.h"
#include "platform/status.h"

namespace qat {

inline constexpr size_t kMaxPairedArchives = 256;

struct DuplicateSummary {
  uint64_t places = 0;                  // places walked, the empty ones too
  uint64_t fingerprints = 0;            // fingerprints met in more than one place
  uint64_t bytes = 0;                   // what the copies after each first take
  IndexUse index = IndexUse::kIndexed;  // how the database was read for the dates
};

// Collects the walk's places and writes the report on them.
class DuplicateReport : public FingerprintSink {
 public:
  void take(const Fingerprint& print) override;
  bool failed() const override { return too_many_; }

  // The fingerprints met in more than one place, one for each group in the
  // order the groups are written, without dates.
  std::vector<LookupEntry> repeated() const;

  // Writes the lines above; the summary of what they say. With `dated`
  // (repeated() with the dates of the database's records) the lines of a
  // group whose fingerprint has a date carry its year and month after the
  // size, as -K's do.
  DuplicateSummary write(std::FILE* out, std::span<const LookupEntry> dated = {}) const;

 private:
  struct Place {
    uint64_t size;
    uint32_t crc;
    uint32_t member;  // offset of the member's name in names_, or kWholeFile
  };
  struct FileRun {
    uint32_t first_place;  // the file's places are places_[first_place..next run's)
    uint32_t name;         // offset of the file's path in names_
  };
  struct Group {
    uint32_t first;  // into the order of places by fingerprint
    uint32_t count;
  };
  static constexpr uint32_t kWholeFile = UINT32_MAX;

  uint32_t add_name(std::string_view name);
  const char* name_at(uint32_t offset) const { return names_.data() + offset; }
  size_t run_of(uint32_t place) const;
  bool is_archive(size_t run) const;
  uint32_t places_in(size_t run) const;
  std::string place_name(uint32_t place) const;
  std::vector<uint32_t> by_fingerprint() const;
  std::vector<Group> groups_in(const std::vector<uint32_t>& order) const;
  void write_pairs(std::FILE* out, const std::vector<uint32_t>& order,
                   const std::vector<Group>& groups) const;
  void write_covered(std::FILE* out, const std::vector<uint32_t>& order,
                     const std::vector<Group>& groups) const;

  std::vector<Place> places_;  // of non-zero length, in walk order
  std::vector<FileRun> runs_;  // one for each file with such places, in walk order
  std::vector<char> names_;    // NUL-terminated names
  std::string last_file_;
  uint64_t walked_ = 0;
  bool too_many_ = false;  // past 4 GiB of names or 4 G places
};

// Walks a target (as add_to_database takes it) and writes the report above;
// with_dates adds the dates of the duplication database's records, read as
// the lookup reads them (lookup.h). Status::kNotFound when a folder to walk
// could not be reached, or with dates when there is no database (nothing is
// reported); kCannotOpen when the list file or the database cannot be opened
// and kBadSize when the database breaks the size rule (nothing is reported); kIncomplete when
// a file or member could not be fingerprinted (named on the reporter; the
// others are reported), kNoMatch when no file matches the target,
// kCannotWrite when `out` refused the report, kNoMemory when the walk
// holds more places or names than the report can count.
Status report_duplicates(const OperationContext& op, const ArchiverCommands& commands,
                         std::string_view target, const WalkOptions& options, bool with_dates,
                         std::FILE* out, DuplicateSummary* summary);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_DUP_REPORT_H_
