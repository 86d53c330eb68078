// Reading the members of ZIP and ARJ archives from their own headers, without
// unpacking: name, CRC-32, uncompressed size and DOS date of each member.
// ZIP64 archives are read as any ZIP: their 64-bit sizes and offsets come
// from the ZIP64 extra fields and, where the central directory is needed,
// the ZIP64 end record.
//
// An ARJ archive is read header by header from its main header, found
// behind any program in front of it (a self-extractor), each header's CRC
// checked and its extended headers passed over by their sizes.
//
// Member names are only compared (description files, device names); they are
// held in a fixed buffer and never used as host paths.
#ifndef QAT_MANAGER_DUPDB_ARCHIVE_MEMBER_H_
#define QAT_MANAGER_DUPDB_ARCHIVE_MEMBER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_record.h"
#include "platform/file.h"

namespace qat {

inline constexpr size_t kMemberNameSize = 274;  // at most 273 characters and a NUL

// The member last read.
struct ArchiveMember {
  char name[kMemberNameSize];  // upper case, without any directory part
  std::string path;            // the name as the archive stores it, its folder and case kept
  uint32_t crc;                // CRC-32 stored in the archive
  uint64_t size;               // uncompressed size (64 bits wide in a ZIP64 archive)
  uint16_t date;               // DOS date
  uint64_t compressed;         // the size of its data in the archive
  bool stored;                 // its data are its bytes (method 0), not compressed
};

// What a walk of an archive's members found.
enum class MemberResult {
  kRead,        // a member was read
  kEnd,         // the walk is at its end
  kDeviceName,  // the member is named like a DOS device (CON, NUL, ...)
  kEncrypted,   // the member is encrypted (ZIP) or garbled (ARJ)
  kDefective,   // a header is cut short, its member reaches past the archive's end, or
                // the ZIP64 data it refers to is missing or cut short
  kUnreadable,  // reading the archive failed
  kVolume,      // the archive is one volume (segment) of a split archive: the members
                // it holds whole were read, one split across volumes was not
};

// Reads the members of an archive open for reading from its start, handing
// each to on_member, until the walk ends or a member is refused; returns
// that last result (never kRead). The kind of archive is the archiver_ext of
// the archiver index ("ZIP" or "ARJ"; any other gives kEnd at once). An
// entry without a file name (a ZIP folder entry "GAME/", an ARJ directory)
// is no member: unpacked it is a folder, so it is passed over; a ZIP name
// ending in a backslash is a file, as extractors write it.
//
// A ZIP's central directory is read first: it says where the scan for local
// headers ends, gives the stamps of members written as a stream (whose local
// headers hold none), and each of its entries that no local header gave as
// it stands (one the scan did not find, or whose local header tells another
// CRC, size or name) is a member too, after those the scan found. Offsets
// short by the bytes in front of the archive (a stub) are taken as
// extractors take them. Where a ZIP64 end record and the plain end record
// point to different directories, the members of both are given. A member
// whose CRC cannot be known (written as a stream, without a directory
// entry) makes the archive defective: no CRC is ever made up.
//
// A read that fails ends the walk with kUnreadable; *read_error (when
// given) is its errno, and 0 when no read failed. So it is for every walk
// below: a read that fails is no end of the archive, and its caller says
// why the archive could not be walked.
MemberResult read_archive_members(File& archive, const ConfigRecord& config, int archiver,
                                  const std::function<void(const ArchiveMember&)>& on_member,
                                  int* read_error = nullptr);

// Whether an open file ends in a ZIP's end records that point to a central
// directory of one entry or more: extractors take such a file for a ZIP,
// whatever lies in front of it.
bool holds_zip_directory(File& archive, int* read_error = nullptr);

// The first member path that an archive open for reading holds more than
// once: an LZH archive (kind "LZH" or "LHA", level 0, 1 and 2 headers), an
// ARC archive (kind "ARC" or "PAK"), a ZOO archive (kind "ZOO", short and
// long names, folders) or a RAR archive (kind "RAR", RAR 4 and RAR 5, behind
// any program in front of it), after the path is made what an archiver
// writes: cut at a NUL, "\\" taken as "/", "." and ".." resolved inside the
// archive's folder, each byte that belongs to no UTF-8 character written
// "%" and two hex digits (as unar writes it), compared ignoring case. Such
// members overwrite one another when the archive is unpacked. nullopt when
// every path is there once, the headers cannot be walked to their end, or
// the kind is another.
std::optional<std::string> recurring_member_path(File& archive, std::string_view kind,
                                                 int* read_error = nullptr);

// The path of each entry of an archive of a kind recurring_member_path
// reads, made what an archiver writes as it compares them, in the order of
// the archive's headers, which is the order lsar numbers its entries in; a
// RAR folder entry has an empty path. Up to where the headers cannot be
// walked further; none for another kind.
std::vector<std::string> member_paths(File& archive, std::string_view kind,
                                      int* read_error = nullptr);

// Whether the walk of member_paths stops before the end of an LZH or ARC
// archive: at a header it cannot read that is no end mark. What follows
// may hold members an archiver unpacks over those before. False for
// another kind.
bool headers_stop_early(File& archive, std::string_view kind, int* read_error = nullptr);

// A path relative to the folder an archive was unpacked in ("SUB/GAME.DAT"),
// made what member_paths gives for the entry written there.
std::string written_member_path(std::string_view relative_path);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_ARCHIVE_MEMBER_H_
