// Archive identification: which configured archiver unpacks a file, judged by
// its first bytes, by the marker a self-extracting program carries, by its
// extension and, as extractors find a ZIP, by a ZIP's end records; or whether
// it is a GIF or JPEG image. An ARJ or LZH archive behind bytes in front of
// it is found where arj and lhasa find one (archive_marks.h).
//
// Nine archive types are built in (ARC, ARJ, HYP, LZH, PAK, RAR, SQZ, ZIP,
// ZOO). An archiver whose archiver_known is 1 (its extension names one of
// them) is found only by content; one whose archiver_known is 0 only by the
// file's extension.
#ifndef QAT_MANAGER_DUPDB_ARCHIVE_TYPE_H_
#define QAT_MANAGER_DUPDB_ARCHIVE_TYPE_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "formats/config_record.h"
#include "platform/file.h"

namespace qat {

class FileSystem;

// What archive_type found.
struct FileKind {
  enum Kind {
    kNone,        // no archiver and no image type recognised
    kArchive,     // an archive of `archiver`
    kGif87,       // GIF image, version "87a"
    kGif89,       // GIF image, version "89a"
    kJpeg,        // JPEG image
    kUnreadable,  // the file cannot be opened, or a read of it failed
    kNoArchiver,  // an archive of a built-in type no archiver is configured for
  };
  Kind kind = kNone;
  int archiver = -1;      // with kArchive: its index in the configuration
  int error = 0;          // with kUnreadable: the errno of the read that failed
  std::string_view type;  // with kNoArchiver: the built-in type ("ARJ")

  bool is_archive() const { return kind == kArchive; }
  bool operator==(const FileKind&) const = default;
};

// The smallest archiver index whose archiver_ext agrees with type_name in its
// first three characters (a shorter text must match up to its end), or -1.
int archiver_by_name(const ConfigRecord& config, std::string_view type_name);

// Identifies an open file by its content and its name; the extension is the
// text after the first '.' of the name's last component. head holds the
// file's first bytes as read (16 are tested by their places; fewer for a
// shorter file). An LZH header is also taken where the method is one lhasa
// reads ("-lz4-", "-pm0-", ...), and a file taken for no archive by then is
// one where head holds an ARJ header (its CRC checked) or, in its first
// 64 KiB, an LZH header: arj and unar take an ARJ behind any bytes in front
// of it, lhasa an LZH behind up to 64 KiB of them. The scan goes no further
// than head (the walk's first read, 256 KiB), so that identifying a file
// costs no read of its own; arj itself looks further, and so does the read
// of a file whole for its CRC (looks_further_for_arj). A
// program (".EXE") that matched nothing by them is scanned for a
// self-extractor's marker: in head when it holds every byte the scan
// examines, else through scan_buffer (disk_buffer_size bytes). A file still
// taken for no archive (an image too) whose last 64 KiB hold a ZIP's end
// records, pointing to a central directory, is a ZIP whatever lies in front
// of it. A read that fails on the way gives kUnreadable, whatever was found
// before it. The file's position is left anywhere.
FileKind identify_file(const ConfigRecord& config, File& file, std::string_view name,
                       std::span<const uint8_t> head, std::span<uint8_t> scan_buffer);

// Whether a file identify_file took for `kind` from a head that did not
// hold it whole is looked through further for an ARJ (ArjScan), as far as
// arj looks: nothing an archiver reads was found in it.
bool looks_further_for_arj(const FileKind& kind);

// What a file identify_file took for `kind` is once an ARJ header was found
// past its head: an ARJ, unless kind named an archive of another built-in
// type no archiver is configured for and none is configured for ARJ either.
FileKind with_arj_further(const ConfigRecord& config, const FileKind& kind);

// Whether a file that identify_file takes for nothing is a segment of a
// split ZIP as zip -s writes them, but for the first and the last (which
// the end records and the split mark tell): named with the extension "Z"
// and two digits after its last '.', and of a whole number of KiB, 64 KiB
// or more, as zip splits at no other size. Such a segment begins and ends
// anywhere inside a member and holds no header to tell it by.
bool looks_like_zip_segment(std::string_view name, int64_t size);

// Whether a name lets a file be an archive without a look at its bytes: its
// extension (as identify_file reads it, or the text after its last '.', as
// a host name "GAME.V2.ZIP" has it) agrees with a configured archiver's in
// its first three characters, or names a program (EXE, COM), which may
// extract itself. A walk that reads only what may hold a copy opens such
// files alone among those whose size no other place shares.
bool may_be_archive_by_name(const ConfigRecord& config, std::string_view name);

// Identifies a file, opened "rb" denying all other access, from its first 16
// bytes.
FileKind archive_type(FileSystem& fs, const ConfigRecord& config, std::string_view path);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_ARCHIVE_TYPE_H_
