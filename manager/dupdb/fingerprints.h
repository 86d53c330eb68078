// The walk that fingerprints a file area for the duplication database: every
// file it meets, and inside archives every member, becomes one fingerprint
// (CRC-32, size, DOS date). The add records them (add_files.h), the lookup
// looks them up (lookup.h); both see the same fingerprints.
//
//   class Printer : public FingerprintSink { ... };
//   long files = 0;
//   WalkResult walked = walk_fingerprints(op, commands, "C:\\FILES\\*.ZIP", {.recurse = true},
//   sink,
//                                     &files);
//
// The walk takes a path with an optional file pattern ("C:\FILES\",
// "C:\FILES\*.ZIP"), or "@" or "!" and the name of a list file (list_file.h).
// A folder named without a trailing backslash ("C:\FILES") means its files
// too; a host path ("/srv/files/") is taken as the DOS path of its drive.
// A look-up reads members as streams (read_members below). Otherwise
// members of ZIP and ARJ archives come from the archive's own headers (never
// with a size their data cannot hold: such a member is not checked,
// "claim"); other archives (and all of them when asked to unpack all) are
// unpacked with their configured archiver in a work space (work_space.h),
// nested archives each in their own, up to the run's budget of nesting
// (op.settings.upload).
//
// No upload exhausts the host: unpacking one file the walk met, with every
// archive nested in it, spends from its budget (run_settings.h) bytes
// written to its work space, archiver runs, files unpacked, nesting and
// time. A budget reached stops the archiver, removes the work space, names
// the upload ("stopped at its budget") and leaves it not checked whole.
// Members read from a ZIP's or ARJ's headers spend from its budget of
// members and time as well.
//
// What the walk met but did not check whole is named in a warning, told to
// the sink (FingerprintSink::not_checked) and makes the walk incomplete: an
// archive that yields no member, a link among unpacked files, an archive
// nested past the budget, an upload stopped at its budget, a file that
// changed while it was read (each file is read exactly to the size its open
// found, one snapshot of it), and a link in the board's area that leads off
// the mapped drives (never read). Description files (FILE_ID.DIZ, DESC.SDI,
// VENDINFO.DIZ) inside archives are fingerprinted, marked as such: the add
// does not record them, a lookup looks them up.
//
// Each file is opened once (with defer_plain_crc, some not at all): its
// first bytes say what it is (archive_type.h),
// and a file that is no archive is fingerprinted from the same descriptor.
// No CRC is ever made up: a file or member that cannot be read (held by
// another program, unreadable, in a defective archive, in an archive that
// cannot be unpacked) is named in a warning and makes the walk incomplete,
// as does a folder that cannot be read ("Can't read folder '%s' (%s)", with
// the system's reason), and a volume of a split archive (a middle segment
// of a split ZIP is told by its name and size, archive_type.h).
// Names are shown and handed on with each control character written as "^"
// and a letter ("^J" for a line feed), so that a name stays on its line.
//
// Unpacked entries are made readable (and writable, so that the work space
// can go) before they are walked, whatever modes the archive gave them.
// Members of the same name overwrite one another as they are unpacked: those
// of a ZIP or ARJ archive that did not come out are fingerprinted from the
// archive's headers; of an LZH, ARC, PAK, ZOO or RAR archive, whose headers
// give names alone, unar unpacks each again alone by its index, and with
// another archiver (or where one does not come out alone at its name) they
// are named in a warning and make the walk incomplete.
// unzip's warning (errorlevel 1: bytes in front of the ZIP, an absolute
// path stripped) says the members were processed: it is borne, and what did
// not come out is told from the entries read in process, or, where none
// were, the archive could not be unpacked unless every member its headers
// list came out.
//
// The files of the board's area are opened and read on op.settings.threads threads a
// little ahead of the walk and, while they come from the disk, opened further
// ahead with a hint that they will be read (File::will_read), so that a disk
// has many reads in hand whatever the threads; the walk takes their fingerprints in its own order
// on the calling thread, which alone calls the sink, the reporter, the
// progress and the archivers, so that what it writes and shows is what one
// thread gives. Unpacked files are read on the calling thread. Threads and
// the files read ahead (an archive waits open) keep within half the
// process's open-file limit, so that no file is refused for want of a
// descriptor.
//
// An unpacked archive is outside input: the walk of a work space never
// follows or reads a symbolic link. Every entry is read by its host name, so
// a name that a DOS path would read as more than one component (a backslash
// inside it, "..\X") is the one file it names.
#ifndef QAT_MANAGER_DUPDB_FINGERPRINTS_H_
#define QAT_MANAGER_DUPDB_FINGERPRINTS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "manager/dupdb/member_stream.h"
#include "manager/session/command_slots.h"
#include "manager/session/engine_context.h"
#include "manager/session/status.h"
#include "platform/file.h"

namespace qat {

class FingerprintCache;

// One fingerprint: of a file the walk met, or of a member of that file.
struct Fingerprint {
  uint32_t crc;
  int64_t size;
  uint16_t date;            // DOS date of the file or member
  std::string_view file;    // the file the walk met: its folder's DOS path and upper-case name
  std::string_view member;  // the member's upper-case name; empty for the file itself
  // A member that describes the upload (FILE_ID.DIZ, DESC.SDI, VENDINFO.DIZ):
  // looked up like any other, never recorded.
  bool description = false;
  bool crc_known = true;  // false: a plain file whose CRC was left out (defer_plain_crc)
  // A member's path inside the file the walk met, its folders and case
  // kept: as the archive's headers store it, or for a member unpacked the
  // path it was unpacked to; a member of an archive nested inside has that
  // archive's path and a colon before its own ("IN/INNER.ZIP:x/y.txt").
  std::string_view stored_path = {};
  // A member unpacked: the host path of its unpacked file, which can be read
  // while the sink takes the fingerprint (its work space goes afterwards).
  std::string_view unpacked = {};
  // A member read as a stream (WalkOptions::read_members): what its headers
  // claim, where that is not what its bytes gave. A look-up looks them up
  // too; none is ever a fingerprint of its own.
  std::span<const MemberClaim> claims = {};
  // A member read as a stream with WalkOptions::member_digests: the SHA-256
  // of its bytes.
  const MemberDigest* digest = nullptr;
};

// Where the walk's fingerprints go.
class FingerprintSink {
 public:
  virtual ~FingerprintSink() = default;
  virtual void take(const Fingerprint& print) = 0;
  // A file the walk met (not one unpacked) that is neither an archive nor an
  // image, after its fingerprint.
  virtual void unknown_format(std::string_view /*name*/) {}
  // A file the walk met (not one unpacked), before its fingerprints: its
  // name as fingerprints give it, its host path, when its open told, which
  // file it is, and when the walk read its bytes (or took them from the
  // fingerprint cache), its content key as that open (or look) found it. A
  // folder the walk could not read is met the same way (its DOS path with
  // its trailing backslash), then read_in_part says why.
  virtual void file_met(std::string_view /*file*/, std::string_view /*host_path*/,
                        std::optional<FileId> /*id*/, std::optional<ContentKey> /*key*/) {}
  // The file met last could not be fingerprinted whole: the warning that
  // says why.
  virtual void read_in_part(std::string_view /*reason*/) {}
  // A file or member the walk met but did not check whole, in the walk's
  // order among the fingerprints: `why` is one word ("link", "too-deep",
  // "no-member", "changed", "budget", "claim", or a StreamEntry's why),
  // `member` empty for the file itself.
  // The walk then ends as incomplete.
  virtual void not_checked(std::string_view /*file*/, std::string_view /*member*/,
                           std::string_view /*why*/) {}
  // The walk was stopped (Esc answered Y, a termination signal) before it
  // met every file: the sink has heard of part of the target only.
  virtual void stopped() {}
  // True once the sink takes no more (a write failed): the walk stops.
  virtual bool failed() const = 0;
};

// The switches of a walk.
struct WalkOptions {
  bool unpack_all = false;  // unpack ZIP and ARJ archives too, rather than read their headers
  bool recurse = false;     // walk the subdirectories of each folder
  bool file_links = true;   // take a link to a file as the file it leads to; else pass it over
  // The CRC of a plain file the walk met (not one unpacked) is left out,
  // for a sink that reads on only the files it needs: a file whose name
  // lets it be no archive (may_be_archive_by_name) is not even opened (its
  // size, date and identity looked up, its content not identified), and
  // one longer than its first read is identified alone.
  bool defer_plain_crc = false;
  // Each file the walk met is opened denying all others; without it, it is
  // opened recording no sharing mode, for a walk that writes nothing and
  // whose one-snapshot read (above) catches a file changed under it.
  bool record_sharing = true;
  // Members are read as the bytes they hold (member_reader.h) wherever a
  // reader here takes the archive, rather than from a ZIP's or ARJ's
  // headers or through an archiver; unless unpack_all asks for the
  // archivers. A file that is no archive by its configuration but whose
  // first bytes name a format read here (7z, tar, gzip, ...) is read too.
  // An archive with entries no reader here decodes (a method, a nested
  // archive of another format) is unpacked by its archiver as well, and
  // what the read says did not come out is taken from its bytes, or named.
  bool read_members = false;
  // What earlier runs learned of the board's files (fingerprint_cache.h):
  // a file the walk met whose name lets it be no archive is taken from it
  // where its key is there, unread, and noted in it once read (one only
  // looked at, with defer_plain_crc, is left to the reader that reads it
  // on). The cache hears of every such file met, and of each folder walked
  // whole, so that it forgets files gone. Unpacked files never are. None:
  // every file is read.
  FingerprintCache* cache = nullptr;
  // Members read as streams carry the SHA-256 of their bytes too.
  bool member_digests = false;
};

// How a walk ended besides a failure of a file (Result, status.h).
enum class WalkOutcome {
  kWhole,       // every file and member met was fingerprinted
  kIncomplete,  // a file or member met could not be fingerprinted (named on the reporter)
  kNoMatch,     // no file matches the target: the lookup and the report end so, an add warns
};
using WalkResult = Result<WalkOutcome>;

// A name or path as the walk's lines write it, its case kept: each control
// character as "^" and a letter ("^J" for a line feed, "^?" for DEL), as
// cat -v writes them, so that it stays on its line of the log and of an
// answer.
std::string line_safe(std::string_view text);

// Logs the start of a walk: the line, then the switches given.
void log_walk_start(const EngineContext& op, const std::string& line, const WalkOptions& options);

// Walks a target as above, handing every fingerprint to the sink; *files
// counts the files met (not members). Status::kCannotOpen when the list file
// cannot be opened (nothing is walked), kNotFound when a folder to walk could
// not be reached (the other targets are walked all the same), kCannotWrite
// when the sink failed; else WalkOutcome::kIncomplete when a file or member
// could not be fingerprinted (the others are all the same).
WalkResult walk_fingerprints(const EngineContext& op, const ArchiverCommands& commands,
                             std::string_view target, const WalkOptions& options,
                             FingerprintSink& sink, long* files);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_FINGERPRINTS_H_
