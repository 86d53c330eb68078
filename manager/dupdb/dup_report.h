// Reporting where the same content lies in a file area (-D): which files and
// archive members share content, which of each is kept, and which archives
// and files can go without losing any content.
//
//   DuplicateSummary summary;
//   WalkResult result = report_duplicates(op, commands, "C:\\FILES\\",
//                                         {.walk = {.recurse = true}}, stdout, &summary);
//
// The walk is the add's and the lookup's (fingerprints.h), links to files
// passed over: a place is a file the walk met or a member inside it, named
// as the lookup names it (the file's DOS path; for a member the archive's
// path, a colon and the member's name, control characters written as "^"
// and a letter). A file is one place however often the walk reaches it
// (two list lines over one folder, hard links): it counts where it was met
// first. Two files whose DOS paths are alike (names that differ only by
// case) are named by their host paths. Members of nested archives belong to
// the archive the walk met. Places of zero length are counted but left out
// of the report: every empty file is alike.
//
// An archive the walk met is a place too, as a whole file, when another
// place shares its size: archives byte for byte alike, or one lying on disk
// and inside another archive, form a group of their own. The members of an
// archive that is such a copy of another met on disk count once: in the
// copy kept, never in pairs, groups or covered lines of their own. A group
// lists such whole archives after its members and files.
//
// The walk leaves out the CRC of the plain files it meets (defer_plain_crc):
// one whose name is no archive's is not even opened, one longer than its
// first read (256 KiB) is identified alone. Once it is done, only those
// whose size another place shares are read (a file of a size no other
// place has holds no copy): see weigh_files.
//
// Members are read as the bytes they hold (member_reader.h), each with
// the SHA-256 of its bytes; a member unpacked (-U) is hashed while its
// unpacked file is there. A member read only from its archive's headers (an
// ARJ without -U, a format no reader here takes) has its CRC-32 and size,
// never its bytes. A member whose bytes do not give the CRC-32 or size its
// header claims is damaged: named, and its archive counts as read in part.
//
// Places of one CRC-32 and size are candidates; they part by their bytes:
// the plain files compared byte for byte, and each member read joins the
// plain files or the members whose SHA-256 its own equals, or stays a group
// of its own (a forged CRC). A member read from headers, and a file that
// cannot be read again, joins the first of them by its CRC alone.
//
// Once the walk is done the lines go to `out`, one line each:
//
//   same 1A2B3C4D 12345 C:\FILES\README.TXT
//   same 1A2B3C4D 12345 C:\OTHER\README.TXT
//   crc 1A2B3C4D 12345 C:\OTHER\B.ZIP:READ.ME
//   keep C:\FILES\README.TXT
//   pair 15/15 15/40 C:\FILES\A.ZIP<TAB>C:\OTHER\B.ZIP
//   covered 15 C:\FILES\A.ZIP
//   incomplete C:\FILES\BAD.ZIP<TAB>Defective archive 'BAD.ZIP'
//   total 120 places, 15 fingerprints in more than one place, 184320 bytes in duplicates, 9
//   compared
//   stopped the run was stopped before its end: this report is partial
//
// A group: every place of one content met twice or more, in walk order; the
// groups whose copies besides the kept one take most bytes come first, those
// alike in the order of their first places. "same": a place whose bytes
// were compared with another of the group and found equal; "crc": one that
// only its CRC-32 and size put there (a member read from its archive's
// headers, or a file that could not be read again). The CRC is in 8 hex
// digits, the size in bytes; with dates, the year and month of its record
// in the duplication database follow the size when it has one. "keep": the
// group's place that is kept, the first by its standing: a plain file read,
// then a member read, then one read from headers, a damaged member last;
// among those of one standing, one in a file read whole rather than in part,
// then in the area to keep when one is given, then in walk order. A plain
// file is kept before a member so that the removal script can compare each
// copy it removes with the kept one.
// "pair": two archives that share members: how many of the first one's
// members the second holds, of how many, then the same for the second; a
// tab (never part of a name) parts the two names. The pairs come in the
// order of their first archives, then their second ones. A fingerprint held
// by more than kMaxPairedArchives archives (a common FILE_ID.DIZ) is left
// out of the pairs: it says nothing about which archives are alike, and its
// pairs would swamp the report. "covered": an archive that can go, with its
// member count: it was read whole, and every member (descriptions, and an
// archive nested in it, included) was read and compared equal to a kept
// place outside it that was read too, so that deleting every covered archive
// and every "same" place of a group but its kept one leaves each content.
// "incomplete": a file the walk could not fingerprint whole, with the first
// warning it gave; it is never covered. "total": places walked (the empty
// ones too), groups, the bytes the copies after each group's kept one take,
// and the groups all of whose places were compared byte for byte. "stopped": the last line of
// a report whose run was stopped (Ctrl+C, SIGTERM, Esc) in its walk or in
// the reads and comparisons after it, so that nobody acts on part of the
// area as if it were the whole.
//
// Memory: 16 bytes and a bit a place, 5 more and a bit once the groups are
// formed, 36 more for each member read, about 72 for each file that holds
// a place, and the names (a file's DOS and host paths once, a member's own
// name and its path inside the file), plus the pairs reported.
#ifndef QAT_MANAGER_DUPDB_DUP_REPORT_H_
#define QAT_MANAGER_DUPDB_DUP_REPORT_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "manager/dupdb/fingerprints.h"
#include "manager/dupdb/lockstep_read.h"
#include "manager/dupdb/lookup.h"
#include "manager/session/command_slots.h"
#include "manager/session/engine_context.h"
#include "manager/session/status.h"

namespace qat {

inline constexpr size_t kMaxPairedArchives = 256;

struct DuplicateSummary {
  uint64_t places = 0;                  // places walked, the empty ones too
  uint64_t fingerprints = 0;            // groups: content met in more than one place
  uint64_t bytes = 0;                   // what the copies besides each kept one take
  uint64_t compared = 0;                // groups whose places were all compared byte for byte
  bool stopped = false;                 // the run was stopped before its end
  bool whole = false;                   // written to its end before any stop, and put on the disk
  IndexUse index = IndexUse::kIndexed;  // how the database was read for the dates
};

// The form of the lines: text as above, or JSON Lines (one object a line,
// each a JSON text whatever the names: a name that is no well-formed UTF-8
// is shown with U+FFFD for each stray byte, and its bytes follow in base64
// in a field of its name and "_bytes").
enum class ReportFormat { kText, kJsonLines };

// What the lines show of the plan (the plan and the total stay the same):
// their form, groups of content this long or longer, pairs of archives that
// share this many members or more and at least this share of the members of
// one of them.
struct ShownLines {
  ReportFormat format = ReportFormat::kText;
  uint64_t min_size = 0;
  uint32_t min_shared = 0;
  uint32_t min_share_percent = 0;
};

// The switches of a report.
struct DuplicateOptions {
  WalkOptions walk;
  bool with_dates = false;  // the dates of the duplication database's records
  std::string keep_area;    // upper-case DOS path: a group's first place in it is kept
  std::string script;       // host path of a removal script to write, or empty
  ShownLines shown;
};

// Whether two files (host paths) hold the same bytes; nullopt when one of
// them cannot be read.
using SameBytes = std::function<std::optional<bool>(const char* host_a, const char* host_b)>;
// The SHA-256 of a file's bytes (host path); nullopt when it cannot be read.
using DigestOf = std::function<std::optional<MemberDigest>(const char* host)>;
// A file's size and the CRC-32 of the bytes read of it.
struct WholeFile {
  uint64_t size;
  uint32_t crc;
};
// One read of a file (host path): its first `length` bytes, all of it when
// it is no longer (0: its size alone). `got` is nullopt when it cannot be
// opened or gives fewer bytes, or, read whole, more than its size.
struct FileRead {
  const char* host;
  uint64_t length;
  const ContentKey* met_as;  // as LockstepFile's
  std::optional<WholeFile> got;
};
// Makes a batch of reads, in any order (on several threads where it pays);
// after a stop the rest stay nullopt.
using ReadFiles = std::function<void(std::span<FileRead> reads)>;
// Files of one size to read whole, each once, telling which hold the same
// bytes (lockstep_read.h); every_file when each one's CRC is wanted, also
// one that holds no copy of another.
struct AlikeFiles {
  uint64_t size;
  bool every_file;
  std::span<LockstepFile> files;
};
// Reads batches of such files as ReadFiles makes its reads.
using ReadAlike = std::function<void(std::span<AlikeFiles> batches)>;

// Collects the walk's places and writes the report on them.
class DuplicateReport : public FingerprintSink {
 public:
  // digest_of hashes a member unpacked as the walk takes it, and the plain
  // files a member read is compared with (none when it is empty).
  explicit DuplicateReport(DigestOf digest_of = {}) : digest_of_(std::move(digest_of)) {}

  // A file, or a member when `member` is set: the name the text shows, the
  // DOS path, the host path, the member's name and its path inside the
  // file (Fingerprint::stored_path) when the walk gave one.
  struct Where {
    const char* shown;
    const char* dos;
    const char* host;
    const char* member;
    const char* path;
  };
  // Where the lines of the report go, in either form.
  class ReportLines {
   public:
    struct Member {
      Where where;
      bool same;  // compared equal to another place of the group
      bool kept;
    };
    virtual ~ReportLines() = default;
    virtual void group(uint32_t crc, uint64_t size, const char* month, bool compared,
                       std::span<const Member> places) = 0;
    virtual void pair(const Where& first, uint32_t held_first, uint32_t members_first,
                      const Where& second, uint32_t held_second, uint32_t members_second) = 0;
    virtual void covered(const Where& archive, uint32_t members) = 0;
    virtual void incomplete(const Where& file, const char* warning) = 0;
    virtual void total(const DuplicateSummary& summary) = 0;
    virtual void stopped() = 0;
  };

  void file_met(std::string_view file, std::string_view host_path, std::optional<FileId> id,
                std::optional<ContentKey> key, std::optional<ContentKey> looked) override;
  void take(const Fingerprint& print) override;
  void read_in_part(std::string_view reason) override;
  void not_checked(std::string_view file, std::string_view member, std::string_view why) override;
  // Also once the walk is done: the reads and comparisons still to come
  // are told they cannot be made (whole_of and same_bytes then give
  // nullopt), and they are made no more.
  void stopped() override { stopped_ = true; }
  bool cut_short() const { return stopped_; }
  bool failed() const override { return too_many_; }

  // The fingerprints of two or more places (the candidates), without
  // dates, for the database to date.
  std::vector<LookupEntry> repeated() const;

  // Once the walk is done, before plan(): reads the CRC of each plain file
  // the walk left without one, and takes each archive met as a place of its
  // own, when another place (or archive) shares its size. A file whose size
  // only other such plain files share is read whole only when its first
  // kHeadLength bytes equal one's of them (by CRC): else it holds no copy.
  // read_files makes those reads, and looks at the size of each archive;
  // read_alike reads the plain files whole, those of a size and head together, so
  // that plan() knows which hold the same bytes without reading them again
  // (and a file the walk did not read is stamped by the key its read found),
  // and leaves a file whose bytes part from every other's where they part,
  // unless another place of its size has a CRC. A file left without a CRC
  // is in no group; one that cannot be read is named (its warning
  // returned, "Can't read '%s'"); after stopped() the rest stays unread,
  // named nowhere.
  std::vector<std::string> weigh_files(const ReadFiles& read_files, const ReadAlike& read_alike);

  // Bytes read of a file before it is read whole.
  static constexpr uint64_t kHeadLength = 4096;

  // Once the walk is done: forms the groups, comparing plain files with
  // same_bytes and members with plain files by digest_of (none when they
  // are empty), and chooses the places kept.
  void plan(const SameBytes& same_bytes, const DigestOf& digest_of,
            std::string_view keep_area = {});

  // Damaged members (their warnings), in walk order.
  const std::vector<std::string>& damaged() const { return damaged_warnings_; }

  // Writes the lines above; the summary of what they say. With `dated`
  // (repeated() with the dates of the database's records) the lines of a
  // group whose fingerprint has a date carry its year and month after the
  // size, as -K's do.
  DuplicateSummary write(std::FILE* out, std::span<const LookupEntry> dated = {},
                         const ShownLines& shown = {}) const;

  // A shell script (POSIX sh, with stat and cmp) that removes what the plan
  // lets go: each plain file of a group but its kept one that was compared
  // equal to it, and the covered archives; "crc" places never. Run as it
  // stands it only names them; with --remove it removes each that is still
  // the file the report read: its folder reached by the real path it had
  // (real_path), no link on the way; its device, inode, size, modification
  // and change times (stat -c '%d %i %s %.9Y %.9Z') those the first read of
  // its bytes found (the walk's open, or the read that compared it, or the
  // fingerprint cache's record under the key the walk met it with), so
  // that a file replaced after that read is left; each file holding a
  // kept place it relies on (a copy's kept copy, the kept places of a
  // covered archive's members) still so, not a link; and a plain file still holds the bytes
  // of its kept copy (cmp). A file that fails a check is left and named,
  // and the script ends with 1. A file no read stamped, or whose folder or
  // kept copy cannot be looked at, is left out, named in a comment. Names
  // go to its output as the report shows them, on one line each. After a
  // run that was stopped it names nothing and ends with exit 1: a plan made
  // on part of the area is no plan for the whole.
  using RealPath = std::function<std::optional<std::string>(const std::string& host_dir)>;
  std::string removal_script(const RealPath& real_path) const;

 private:
  struct Place {
    uint64_t size;
    uint32_t crc;
    uint32_t member;  // offset of the member's name in names_, or kWholeFile
  };
  struct FileRun {
    uint32_t first_place;  // the file's places are places_[first_place..next run's)
    uint32_t name;         // offsets in names_: the file's DOS path,
    uint32_t host;         // its host path,
    uint32_t shown;        // the one the report shows,
    uint32_t reason;       // the first warning of a walk that read it in part, or kNone
    bool archive;          // its places are members
    // The file as the first read of its bytes found it (key_read), else as
    // the walk looked at it: the key it is found by in the fingerprint cache.
    std::optional<ContentKey> key;
    bool key_read;
    // The removal script's stamp of the file: nullptr when no read made one.
    const ContentKey* read_as() const { return key && key_read ? &*key : nullptr; }
    const ContentKey* met_as() const { return key ? &*key : nullptr; }
  };
  struct Group {
    uint32_t first;  // into the order of places by fingerprint
    uint32_t count;
    uint32_t kept;  // the place kept
    bool compared;  // every place was compared byte for byte
  };
  // What a place's bytes are known by, in the order a place is kept.
  enum Standing : uint8_t { kPlainRead, kMemberRead, kClaimed, kDamaged };
  struct FileIdHash {
    size_t operator()(const FileId& id) const { return id.inode * 31 + id.device; }
  };
  static constexpr uint32_t kWholeFile = UINT32_MAX;
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t add_name(std::string_view name);
  const char* name_at(uint32_t offset) const { return names_.data() + offset; }
  void open_run();
  std::vector<FileRead> reads_of(const std::vector<uint32_t>& runs, uint64_t length) const;
  size_t run_of(uint32_t place) const;
  uint32_t places_in(size_t run) const;
  uint32_t walk_end() const { return static_cast<uint32_t>(places_.size() - whole_runs_.size()); }
  bool whole_archive(uint32_t place) const { return place >= walk_end(); }
  std::tuple<bool, bool, uint32_t> keep_rank(uint32_t place, std::string_view keep_area) const;
  const MemberDigest* digest_at(uint32_t place) const;
  void mark_copies(const SameBytes& same_bytes, std::string_view keep_area);
  Where where(size_t run, uint32_t member) const;
  void name_twins();
  std::vector<uint32_t> by_fingerprint() const;
  std::vector<Group> groups_in(const std::vector<uint32_t>& order) const;
  void split_by_bytes(const Group& candidate, const SameBytes& same_bytes,
                      const DigestOf& digest_of);
  static uint64_t print_key(const Place& place) { return uint64_t{place.crc} << 32 ^ place.size; }
  std::vector<uint64_t> archive_sizes(const ReadFiles& read_files);
  std::vector<std::pair<uint32_t, uint32_t>> heads_alike(const std::vector<uint32_t>& places,
                                                         const ReadFiles& read_files,
                                                         std::vector<std::string>& unread);
  void read_alike(std::vector<std::pair<uint32_t, uint32_t>> places,
                  const std::vector<uint64_t>& read, const ReadAlike& read_alike,
                  std::vector<std::string>& unread);
  std::optional<bool> same_content(uint32_t a, uint32_t b, const SameBytes& same_bytes) const;
  void note_unread(uint32_t place, std::vector<std::string>& unread);
  void take_whole_archives(const std::vector<uint64_t>& archives,
                           const std::vector<uint64_t>& sizes, const ReadFiles& read_files);
  void note_member(uint32_t place, const Fingerprint& print);
  bool goes_whole(uint32_t place, const Group& group) const;
  void choose_kept(std::string_view keep_area);
  std::vector<bool> covered_runs() const;
  bool holds_its_nested_archives(size_t run) const;
  void write_pairs(ReportLines& lines, const ShownLines& shown) const;

  std::vector<Place> places_;         // of non-zero length, in walk order, then the whole archives
  std::vector<uint32_t> whole_runs_;  // the run of each whole archive at the end of places_
  std::vector<bool> unknown_;         // places walked whose CRC is not known
  std::vector<bool> copies_;          // runs byte for byte alike an archive kept
  std::vector<FileRun> runs_;  // one for each file with such places or a warning, in walk order
  std::vector<char> names_;    // NUL-terminated names
  std::unordered_set<FileId, FileIdHash> files_met_;  // by device and inode alone
  DigestOf digest_of_;
  // The members whose bytes were read, in walk order, and their digests.
  std::vector<uint32_t> digest_places_;
  std::vector<MemberDigest> digests_;
  std::vector<uint32_t> damaged_;  // damaged members, in walk order
  std::vector<std::string> damaged_warnings_;
  // The plain places read_alike read whole, by place: places of one
  // content number hold the same bytes.
  std::unordered_map<uint32_t, uint32_t> contents_;
  std::string met_file_;  // the DOS and host paths of the file met last
  std::string met_host_;
  std::optional<ContentKey> met_key_;  // and its key when the walk read it, or looked at it
  bool met_key_read_ = false;          // the walk read it
  bool run_open_ = false;    // runs_.back() is the file met last
  bool met_before_ = false;  // the file met last was met before: its places are not taken
  uint64_t walked_ = 0;
  bool too_many_ = false;  // past 4 GiB of names or 4 G places
  bool stopped_ = false;   // the run was stopped before its end
  // The plan: the places by content, the groups, the places compared equal.
  std::vector<uint32_t> order_;
  std::vector<Group> groups_;
  std::vector<bool> equal_;
  std::vector<Standing> standing_;
};

// Walks a target (as add_to_database takes it) and writes the report above,
// comparing plain files through op.fs; with_dates adds the dates of the
// duplication database's records, read as the lookup reads them
// (lookup.h). Status::kNotFound when a folder to walk could not be
// reached, or with dates when there is no database (nothing is reported);
// kCannotOpen when the list file or the database cannot be opened and
// kBadSize when the database breaks the size rule (nothing is reported,
// unless a stop came while it waited for the database: the report then
// comes undated, saying that it stopped); kCannotWrite when `out` refused
// the report or could not put it on the disk, or the removal script
// options.script names could not be written (either said on the reporter,
// with the system's reason), kNoMemory when the walk holds more places or
// names than the report can count; else WalkOutcome::kIncomplete when a
// file or member could not be fingerprinted (named on the reporter; the
// others are reported), kNoMatch when no file matches the target.
// summary->whole says that the report was written to its end before any
// stop and put on the disk.
WalkResult report_duplicates(const EngineContext& op, const ArchiverCommands& commands,
                             std::string_view target, const DuplicateOptions& options,
                             std::FILE* out, DuplicateSummary* summary);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_DUP_REPORT_H_
