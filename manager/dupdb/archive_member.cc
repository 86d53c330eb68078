#include "manager/dupdb/archive_member.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "manager/dupdb/little_endian.h"
#include "platform/clock.h"

namespace qat {

namespace {

constexpr size_t kMaxNameLength = kMemberNameSize - 1;

// Names that DOS opens as devices whatever their extension.
constexpr std::string_view kDeviceNames[] = {"AUX", "CLOCK$", "COM1", "COM2", "COM3", "COM4",
                                             "CON", "LPT1",   "LPT2", "LPT3", "NUL",  "PRN"};

// ZIP local file header: "PK" 3 4, then these 26 bytes, then name and extra
// field, then the compressed data.
constexpr size_t kZipHeaderSize = 26;
constexpr int64_t kZipFixedSize = 30;  // signature and the fields above
struct ZipField {
  static constexpr size_t flags = 2;
  static constexpr size_t method = 4;
  static constexpr size_t date = 8;
  static constexpr size_t crc = 10;
  static constexpr size_t compressed_size = 14;
  static constexpr size_t size = 18;
  static constexpr size_t name_length = 22;
  static constexpr size_t extra_length = 24;
};
constexpr uint16_t kZipEncrypted = 0x01;
constexpr uint16_t kZipDataDescriptor = 0x08;  // CRC and sizes follow the data

// ZIP central directory entry ("PK" 1 2) and its end record ("PK" 5 6).
constexpr size_t kCentralEntrySize = 46;
struct CentralField {
  static constexpr size_t flags = 8;
  static constexpr size_t method = 10;
  static constexpr size_t date = 14;
  static constexpr size_t crc = 16;
  static constexpr size_t compressed_size = 20;
  static constexpr size_t size = 24;
  static constexpr size_t name_length = 28;
  static constexpr size_t extra_length = 30;
  static constexpr size_t comment_length = 32;
  static constexpr size_t local_header = 42;
};
constexpr int64_t kCentralEndSize = 22;
constexpr int64_t kCentralEndMaxComment = 65535;
struct CentralEndField {
  static constexpr size_t disk = 4;            // this segment's number in a split archive
  static constexpr size_t directory_disk = 6;  // the segment where the directory begins
  static constexpr size_t entries = 10;
  static constexpr size_t directory_size = 12;
  static constexpr size_t offset = 16;
};

// ZIP64: a size or offset of all ones in a header stands for a 64-bit value
// in the header's ZIP64 extra field (id 1), which holds the values of the
// fields that are all ones, in the order size, compressed size, local header
// offset. A count or offset of all ones in the end record stands for the
// value in the ZIP64 end record ("PK" 6 6), which the ZIP64 locator ("PK"
// 6 7) just before the end record points to.
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kZip64Deferred = 0xFFFFFFFF;
constexpr uint16_t kZip64DeferredCount = 0xFFFF;
constexpr int64_t kZip64LocatorSize = 20;
constexpr size_t kZip64LocatorRecord = 8;  // offset of the ZIP64 end record
constexpr size_t kZip64LocatorDisks = 16;  // segments of a split archive
constexpr int64_t kZip64EndSize = 56;
struct Zip64EndField {
  static constexpr size_t entries = 32;  // in the whole central directory
  static constexpr size_t offset = 48;
};

// ARJ header: 0x60 0xEA, the basic header's size (0 ends the archive), the
// basic header (first header of first_header_size bytes, 30 or more, then
// name and comment, each ended by a zero byte), its CRC-32, then extended
// headers, each its size, its bytes and their CRC-32, up to one of size 0.
// A file header's compressed data follow. The first header is the archive's
// main header. The offsets below count from the basic header's size (at 0).
struct ArjField {
  static constexpr size_t first_header_size = 2;
  static constexpr size_t host_os = 5;
  static constexpr size_t flags = 6;
  static constexpr size_t method = 7;
  static constexpr size_t file_type = 8;
  static constexpr size_t time = 10;  // the DOS time, or with the date a Unix time
  static constexpr size_t date = 12;
  static constexpr size_t compressed_size = 14;
  static constexpr size_t size = 18;
  static constexpr size_t crc = 22;
};
constexpr int kArjMinFirstHeader = 30;
constexpr int kArjMaxBasicSize = 2600;
constexpr uint8_t kArjGarbled = 0x01;
// In the main header: more volumes follow. In a file header: the member
// goes on in the next volume (kArjVolume) or began in the one before.
constexpr uint8_t kArjVolume = 0x04;
constexpr uint8_t kArjContinued = 0x08;
constexpr uint8_t kArjHostUnix = 2;  // the stamp is then seconds since 1970
// File types of entries that name no file: a directory, a volume label
// and a chapter label.
constexpr uint8_t kArjDirectory = 3;
constexpr uint8_t kArjVolumeLabel = 4;
constexpr uint8_t kArjChapterLabel = 5;

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

bool bytes_are(const uint8_t* at, std::string_view text) {
  return std::memcmp(at, text.data(), text.size()) == 0;
}

// An archive as a walk reads it: the bytes a read gives, fewer at its end
// or where a read fails, with the first failure kept, so that a header cut
// short by a failing disk makes the archive unreadable, not defective.
class ArchiveFile {
 public:
  explicit ArchiveFile(File& file) : file_(&file) {}
  size_t read(void* buffer, size_t size) {
    const ReadResult got = file_->read(buffer, size);
    if (error_ == 0) error_ = got.error();
    return got.bytes();
  }
  bool seek(int64_t offset, int origin) { return file_->seek(offset, origin); }
  int64_t tell() { return file_->tell(); }
  int64_t size() { return file_->size(); }
  bool failed() const { return error_ != 0; }
  // The errno of the first read that failed; 0 while none has.
  int error() const { return error_; }

 private:
  File* file_;
  int error_ = 0;
};

// Hands a walk's read failure to the caller that asked for it.
void give_error(const ArchiveFile& archive, int* read_error) {
  if (read_error != nullptr) *read_error = archive.error();
}

// The result of a scan that found no further header: the end, unless the
// stream stopped on a read error.
MemberResult end_of_scan(const ArchiveFile& archive) {
  return archive.failed() ? MemberResult::kUnreadable : MemberResult::kEnd;
}

int get_byte(ArchiveFile& file) {
  uint8_t byte = 0;
  return file.read(&byte, 1) == 1 ? byte : -1;
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return upper(x) == upper(y); });
}

bool is_device_name(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  return std::find(std::begin(kDeviceNames), std::end(kDeviceNames), base) !=
         std::end(kDeviceNames);
}

// Stores a member's name as the walk compares it: upper case, without its
// directory part, at most kMaxNameLength characters (the last ones, which
// hold the extension). A name ends at its first NUL. A name ending in "/"
// is a folder and gives an empty name; one ending in a backslash is a file
// (extractors write it as one), named by what precedes the backslash.
MemberResult finish_member(std::string_view raw_name, ArchiveMember* member) {
  raw_name = raw_name.substr(0, raw_name.find('\0'));
  if (raw_name.ends_with('/')) raw_name = {};
  member->path.assign(raw_name);
  while (raw_name.ends_with('\\')) raw_name.remove_suffix(1);
  const size_t separator = raw_name.find_last_of("/\\");
  std::string_view name =
      separator == std::string_view::npos ? raw_name : raw_name.substr(separator + 1);
  if (name.size() > kMaxNameLength) name.remove_prefix(name.size() - kMaxNameLength);
  std::transform(name.begin(), name.end(), member->name, upper);
  member->name[name.size()] = '\0';
  if (!name.empty() && is_device_name(member->name)) return MemberResult::kDeviceName;
  return MemberResult::kRead;
}

// What a ZIP header says of its member's data.
struct ZipStamps {
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint16_t method = 0;
};

// Replaces each value that is all ones, in the order given, by the next
// 64-bit value of the ZIP64 field in a header's extra field. Where there is
// no ZIP64 field the values stand; false when the field holds fewer values
// than it must give, by its length or by where the extra field ends.
bool widen_from_zip64_field(std::string_view extra, std::initializer_list<uint64_t*> values) {
  while (extra.size() >= 4) {
    const size_t length = le16(bytes_of(extra) + 2);
    const std::string_view data = extra.substr(4, length);
    if (le16(bytes_of(extra)) == kZip64ExtraId) {
      size_t at = 0;
      for (uint64_t* value : values) {
        if (*value != kZip64Deferred) continue;
        if (at + 8 > data.size()) return false;
        *value = le64(bytes_of(data) + at);
        at += 8;
      }
      return true;
    }
    extra.remove_prefix(4 + data.size());
  }
  return true;
}

// Where a ZIP's central directory lies and how many entries it holds.
struct CentralDirectory {
  uint64_t offset = 0;
  uint64_t entries = 0;
  bool counted = true;  // false: the entries go on up to the first that is none
  int64_t shift = 0;    // bytes in front of the archive that its offsets leave out
};

// What a look for the central directory found.
enum class Lookup { kFound, kMissing, kDefective };

// Reads the end record of a ZIP central directory, which closes the archive
// unless a comment of up to 65535 bytes follows it; *at is where it lies.
// The last 22 bytes are tried first: most archives have no comment.
bool read_central_end(ArchiveFile& zip, int64_t archive_size, uint8_t (&end)[kCentralEndSize],
                      int64_t* at) {
  if (archive_size < kCentralEndSize) return false;
  for (const int64_t tail_size :
       {kCentralEndSize, std::min(archive_size, kCentralEndSize + kCentralEndMaxComment)}) {
    std::string tail(static_cast<size_t>(tail_size), '\0');
    if (!zip.seek(archive_size - tail_size, SEEK_SET) ||
        zip.read(tail.data(), tail.size()) != tail.size()) {
      return false;
    }
    const size_t found = tail.rfind("PK\x05\x06", tail.size() - kCentralEndSize);
    if (found == std::string::npos) continue;
    std::memcpy(end, tail.data() + found, sizeof end);
    *at = archive_size - tail_size + static_cast<int64_t>(found);
    return true;
  }
  return false;
}

bool signature_at(ArchiveFile& zip, int64_t at, std::string_view signature) {
  uint8_t bytes[4];
  return at >= 0 && zip.seek(at, SEEK_SET) && zip.read(bytes, 4) == 4 &&
         bytes_are(bytes, signature);
}

// Reads the ZIP64 end record at `at`; defective when it is not there, or
// when its directory cannot lie between the archive's start and the record.
Lookup read_zip64_end(ArchiveFile& zip, uint64_t at, int64_t archive_size,
                      CentralDirectory* directory) {
  uint8_t record[kZip64EndSize];
  if (archive_size < kZip64EndSize || at > static_cast<uint64_t>(archive_size - kZip64EndSize) ||
      !zip.seek(static_cast<int64_t>(at), SEEK_SET) ||
      zip.read(record, sizeof record) != sizeof record || !bytes_are(record, "PK\x06\x06")) {
    return Lookup::kDefective;
  }
  directory->entries = le64(record + Zip64EndField::entries);
  directory->offset = le64(record + Zip64EndField::offset);
  if (directory->offset > at || directory->entries > (at - directory->offset) / kCentralEntrySize) {
    return Lookup::kDefective;
  }
  return Lookup::kFound;
}

// What the end records of a ZIP say: where its directory lies (where a
// ZIP64 end record and the plain end record point to different directories,
// both), and whether the file is one segment of a split archive.
struct CentralEnd {
  std::vector<CentralDirectory> directories;
  bool split = false;
};

// Bytes before the archive (a self-extractor's program, a stub put in front
// of an archive) move everything, while the offsets stay as written: where
// a record is not found at its offset but where it must lie (just before the
// record that follows it), every offset is taken to be short by the same
// amount, as extractors take it. Returns where the record lies.
int64_t locate(ArchiveFile& zip, uint64_t written, int64_t expected, std::string_view signature,
               int64_t* shift) {
  if (!signature_at(zip, static_cast<int64_t>(written), signature) &&
      expected > static_cast<int64_t>(written) && signature_at(zip, expected, signature)) {
    *shift = expected - static_cast<int64_t>(written);
    return expected;
  }
  return static_cast<int64_t>(written);
}

// Reads the ZIP64 locator just before the plain end record at end_at, and
// the ZIP64 end record it points to; kMissing without a locator.
Lookup find_zip64_directory(ArchiveFile& zip, int64_t end_at, int64_t archive_size,
                            CentralDirectory* directory, bool* split) {
  uint8_t locator[kZip64LocatorSize];
  const int64_t locator_at = end_at - kZip64LocatorSize;
  if (locator_at < 0 || !zip.seek(locator_at, SEEK_SET) ||
      zip.read(locator, sizeof locator) != sizeof locator || !bytes_are(locator, "PK\x06\x07")) {
    return Lookup::kMissing;
  }
  *split = le32(locator + kZip64LocatorDisks) > 1;
  const int64_t record = locate(zip, le64(locator + kZip64LocatorRecord),
                                locator_at - kZip64EndSize, "PK\x06\x06", &directory->shift);
  const Lookup found = read_zip64_end(zip, static_cast<uint64_t>(record), archive_size, directory);
  directory->offset += static_cast<uint64_t>(directory->shift);
  return found;
}

// Finds the central directory through its end record, and through the
// ZIP64 end record wherever a ZIP64 locator precedes the end record. Where
// the end record defers to ZIP64 (a count or offset of all ones) the ZIP64
// record alone counts; where both are sound and point to different
// directories, both are read, as one extractor goes by the one and another
// by the other. Without a locator a deferred count stands (65535 entries
// need no ZIP64), and a deferred offset is taken to be where the directory,
// of the size the end record gives, ends at the end record: zip writing to
// a pipe with -fz defers the offset without writing the ZIP64 records.
Lookup find_central_directory(ArchiveFile& zip, int64_t archive_size, CentralEnd* found) {
  uint8_t end[kCentralEndSize];
  int64_t end_at = 0;
  if (!read_central_end(zip, archive_size, end, &end_at)) return Lookup::kMissing;
  found->split =
      le16(end + CentralEndField::disk) != 0 || le16(end + CentralEndField::directory_disk) != 0;
  CentralDirectory plain{le32(end + CentralEndField::offset), le16(end + CentralEndField::entries)};
  const uint32_t directory_size = le32(end + CentralEndField::directory_size);
  const bool deferred = plain.entries == kZip64DeferredCount || plain.offset == kZip64Deferred;
  CentralDirectory wide;
  bool split_by_locator = false;
  const Lookup zip64 = find_zip64_directory(zip, end_at, archive_size, &wide, &split_by_locator);
  found->split = found->split || split_by_locator;
  if (deferred && zip64 != Lookup::kMissing) {
    found->directories.push_back(wide);
    return zip64;
  }
  if (deferred) {
    if (plain.offset == kZip64Deferred && directory_size <= end_at) {
      plain.offset = static_cast<uint64_t>(end_at) - directory_size;
    }
    plain.counted = plain.entries != kZip64DeferredCount;
  } else if (plain.entries > 0) {
    plain.offset = static_cast<uint64_t>(
        locate(zip, plain.offset, end_at - directory_size, "PK\x01\x02", &plain.shift));
  }
  found->directories.push_back(plain);
  if (zip64 == Lookup::kFound && (wide.offset != plain.offset || wide.entries != plain.entries)) {
    found->directories.push_back(wide);
  }
  return Lookup::kFound;
}

// A ZIP's central directory: what extractors go by. Each entry is a member
// they write (unless its name ends in "/": a folder), so the walk gives
// every entry that no local header the scan read gave as it stands.
struct ZipDirectory {
  struct Entry {
    uint64_t local_header;  // where its local header lies in this file
    size_t order;           // place in the directory
    ZipStamps stamps;
    uint16_t flags;
    uint16_t date;
    std::string name;
    bool given = false;  // a local header read gave this very member
  };
  bool found = false;          // the end record was found
  bool defective = false;      // the directory or its ZIP64 data is missing or cut short
  bool split = false;          // the file is one segment of a split archive
  int64_t start = 0;           // where it begins (the first, of two), when found
  std::vector<Entry> entries;  // sorted by local header, then place

  // Whether the scan for local headers ends where the directory begins.
  bool bounds_scan() const { return found && !defective && !entries.empty(); }
};

// Reads the entries of a central directory, up to an entry that cannot be
// read whole (which makes it defective).
void read_central_entries(ArchiveFile& zip, const CentralDirectory& directory,
                          ZipDirectory* central) {
  if (!zip.seek(static_cast<int64_t>(directory.offset), SEEK_SET)) {
    central->defective = directory.entries > 0;
    return;
  }
  uint8_t entry[kCentralEntrySize];
  std::string name_and_extra;
  for (uint64_t count = directory.entries; count > 0; --count) {
    if (zip.read(entry, sizeof entry) != sizeof entry || !bytes_are(entry, "PK\x01\x02")) {
      central->defective = central->defective || directory.counted || count == directory.entries;
      break;
    }
    const size_t name_length = le16(entry + CentralField::name_length);
    name_and_extra.resize(name_length + le16(entry + CentralField::extra_length));
    if (zip.read(name_and_extra.data(), name_and_extra.size()) != name_and_extra.size()) {
      central->defective = true;
      break;
    }
    ZipStamps found = {le32(entry + CentralField::crc), le32(entry + CentralField::compressed_size),
                       le32(entry + CentralField::size), le16(entry + CentralField::method)};
    uint64_t local_header = le32(entry + CentralField::local_header);
    if (!widen_from_zip64_field(std::string_view(name_and_extra).substr(name_length),
                                {&found.size, &found.compressed_size, &local_header})) {
      central->defective = true;
      break;
    }
    central->entries.push_back({local_header + static_cast<uint64_t>(directory.shift),
                                central->entries.size(), found, le16(entry + CentralField::flags),
                                le16(entry + CentralField::date),
                                name_and_extra.substr(0, name_length)});
    if (!zip.seek(le16(entry + CentralField::comment_length), SEEK_CUR)) break;
  }
}

bool same_member(const ZipDirectory::Entry& a, const ZipDirectory::Entry& b) {
  return a.local_header == b.local_header && a.name == b.name && a.stamps.crc == b.stamps.crc &&
         a.stamps.size == b.stamps.size;
}

// Reads the central directory (or both, where two are found) before the
// scan; the stream is left at the start. A member both list is one member.
ZipDirectory read_zip_directory(ArchiveFile& zip, int64_t archive_size) {
  ZipDirectory central;
  CentralEnd end;
  const Lookup lookup = find_central_directory(zip, archive_size, &end);
  central.found = lookup != Lookup::kMissing;
  central.defective = lookup == Lookup::kDefective;
  central.split = end.split;
  if (lookup == Lookup::kFound) {
    central.start = static_cast<int64_t>(end.directories.front().offset);
    for (const CentralDirectory& directory : end.directories) {
      central.start = std::min(central.start, static_cast<int64_t>(directory.offset));
      read_central_entries(zip, directory, &central);
    }
  }
  std::vector<ZipDirectory::Entry>& entries = central.entries;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.local_header < b.local_header; });
  entries.erase(std::unique(entries.begin(), entries.end(), same_member), entries.end());
  zip.seek(0, SEEK_SET);
  return central;
}

// The first directory entry for the local header at `header`, or nullptr.
ZipDirectory::Entry* entry_for(ZipDirectory* central, int64_t header) {
  const auto found = std::lower_bound(
      central->entries.begin(), central->entries.end(), static_cast<uint64_t>(header),
      [](const ZipDirectory::Entry& entry, uint64_t at) { return entry.local_header < at; });
  if (found == central->entries.end() || found->local_header != static_cast<uint64_t>(header)) {
    return nullptr;
  }
  return &*found;
}

// Reads a ZIP local header whose "PK" 3 4 lies at header; the stream is just
// past the signature. A member written as a stream has zero CRC and sizes in
// its local header and takes them from its directory entry; without one its
// CRC is not known, and the archive is defective.
MemberResult read_zip_local_header(ArchiveFile& zip, int64_t header, int64_t archive_size,
                                   ZipDirectory* central, ArchiveMember* member) {
  uint8_t h[kZipHeaderSize];
  if (zip.read(h, sizeof h) != sizeof h) return MemberResult::kDefective;
  const int16_t name_length = static_cast<int16_t>(le16(h + ZipField::name_length));
  const int16_t extra_length = static_cast<int16_t>(le16(h + ZipField::extra_length));
  if (name_length < 0 || extra_length < 0) return MemberResult::kDefective;
  const int64_t data = header + kZipFixedSize + name_length + extra_length;
  if (data > archive_size) return MemberResult::kDefective;
  std::string name_and_extra(static_cast<size_t>(name_length + extra_length), '\0');
  if (zip.read(name_and_extra.data(), name_and_extra.size()) != name_and_extra.size()) {
    return MemberResult::kDefective;
  }
  const std::string_view name = std::string_view(name_and_extra).substr(0, name_length);
  ZipStamps stamps = {le32(h + ZipField::crc), le32(h + ZipField::compressed_size),
                      le32(h + ZipField::size), le16(h + ZipField::method)};
  if (!widen_from_zip64_field(std::string_view(name_and_extra).substr(name.size()),
                              {&stamps.size, &stamps.compressed_size})) {
    return MemberResult::kDefective;
  }
  const uint16_t flags = le16(h + ZipField::flags);
  ZipDirectory::Entry* entry = entry_for(central, header);
  if (flags & kZipDataDescriptor) {
    if (!entry) return MemberResult::kDefective;
    stamps = entry->stamps;
  }
  if (stamps.compressed_size > static_cast<uint64_t>(archive_size - data)) {
    return MemberResult::kDefective;
  }
  if (flags & kZipEncrypted) return MemberResult::kEncrypted;
  if (entry && entry->name == name && entry->stamps.crc == stamps.crc &&
      entry->stamps.size == stamps.size) {
    entry->given = true;
  }

  member->date = le16(h + ZipField::date);
  member->crc = stamps.crc;
  member->size = stamps.size;
  member->compressed = stamps.compressed_size;
  member->stored = stamps.method == 0;
  // The scan resumes on the last byte of the member's data.
  if (!zip.seek(static_cast<int64_t>(stamps.compressed_size) - 1, SEEK_CUR)) {
    return MemberResult::kDefective;
  }
  return finish_member(name, member);
}

// Scans for the next local header. The scan ends at the central directory:
// where the end record says it begins, else at the first "PK" 1 2. Before
// the directory such bytes are data (a CRC in a data descriptor may read so).
MemberResult read_zip_member(ArchiveFile& zip, int64_t archive_size, ZipDirectory* central,
                             ArchiveMember* member) {
  for (;;) {
    const int byte = get_byte(zip);
    if (byte < 0) return end_of_scan(zip);
    if (byte != 'P') continue;
    const int64_t header = zip.tell() - 1;
    if (central->bounds_scan() && header >= central->start) return MemberResult::kEnd;
    uint8_t signature[3];
    if (zip.read(signature, sizeof signature) == sizeof signature && signature[0] == 'K') {
      if (signature[1] == 3 && signature[2] == 4) {
        return read_zip_local_header(zip, header, archive_size, central, member);
      }
      if (signature[1] == 1 && signature[2] == 2 && !central->bounds_scan()) {
        return MemberResult::kEnd;
      }
    }
    if (!zip.seek(header + 1, SEEK_SET)) return MemberResult::kEnd;
  }
}

// Gives each directory entry that no local header gave as it stands: a
// member the scan missed (hidden behind bytes that are no header), or one
// whose local header tells another CRC, size or name than the directory,
// which extractors go by. The walk ends defective when the directory could
// not be read whole.
MemberResult read_directory_members(const ZipDirectory& central,
                                    const std::function<void(const ArchiveMember&)>& on_member) {
  std::vector<const ZipDirectory::Entry*> left;
  for (const ZipDirectory::Entry& entry : central.entries) {
    if (!entry.given && !entry.name.ends_with('/')) left.push_back(&entry);
  }
  std::sort(left.begin(), left.end(), [](auto* a, auto* b) { return a->order < b->order; });
  ArchiveMember member{};
  for (const ZipDirectory::Entry* entry : left) {
    if (entry->flags & kZipEncrypted) return MemberResult::kEncrypted;
    std::memset(member.name, 0, sizeof member.name);
    member.crc = entry->stamps.crc;
    member.size = entry->stamps.size;
    member.date = entry->date;
    member.compressed = entry->stamps.compressed_size;
    member.stored = entry->stamps.method == 0;
    const MemberResult result = finish_member(entry->name, &member);
    if (result != MemberResult::kRead) return result;
    if (member.name[0] != '\0') on_member(member);
  }
  return central.defective ? MemberResult::kDefective : MemberResult::kEnd;
}

// An ARJ header read whole: the basic header's size and the basic header
// (empty at the end of the archive), and where the header, extended headers
// included, ends.
struct ArjHeader {
  std::string fields;  // from the basic header's size on (ArjField)
  int64_t end = 0;
};

// Reads the header whose 0x60 0xEA lies at `at`. Its CRC must hold; the
// extended headers are passed over by their sizes, whatever they hold.
MemberResult read_arj_header(ArchiveFile& arj, int64_t at, ArjHeader* header) {
  uint8_t start[4];
  if (!arj.seek(at, SEEK_SET) || arj.read(start, sizeof start) != sizeof start ||
      start[0] != 0x60 || start[1] != 0xEA) {
    return MemberResult::kDefective;
  }
  const size_t basic_size = le16(start + 2);
  if (basic_size == 0) {
    header->fields.clear();
    return MemberResult::kEnd;
  }
  // Every header holds a first header of its fixed fields.
  if (basic_size < kArjMinFirstHeader || basic_size > kArjMaxBasicSize) {
    return MemberResult::kDefective;
  }
  header->fields.assign(2 + basic_size + 4, '\0');
  std::memcpy(header->fields.data(), start + 2, 2);
  if (arj.read(header->fields.data() + 2, basic_size + 4) != basic_size + 4) {
    return MemberResult::kDefective;
  }
  const uint8_t* basic = bytes_of(header->fields) + 2;
  if (crc32_update(0, basic, basic_size) != le32(basic + basic_size)) {
    return MemberResult::kDefective;
  }
  header->fields.resize(2 + basic_size);
  int64_t end = at + 4 + static_cast<int64_t>(basic_size) + 4;
  for (uint8_t size[2]; arj.read(size, 2) == 2;) {
    end += 2;
    if (le16(size) == 0) {
      header->end = end;
      return MemberResult::kRead;
    }
    end += le16(size) + 4;
    if (!arj.seek(end, SEEK_SET)) break;
  }
  return MemberResult::kDefective;
}

// Finds the main header: the first 0x60 0xEA from the start that begins a
// header whose CRC holds, as arj finds it behind a self-extractor's program.
bool find_arj_main_header(ArchiveFile& arj, ArjHeader* main) {
  if (!arj.seek(0, SEEK_SET)) return false;
  for (int byte = get_byte(arj); byte >= 0; byte = get_byte(arj)) {
    if (byte != 0x60) continue;
    const int64_t at = arj.tell() - 1;
    if (get_byte(arj) == 0xEA && read_arj_header(arj, at, main) == MemberResult::kRead) {
      return true;
    }
    if (!arj.seek(at + 1, SEEK_SET)) return false;
  }
  return false;
}

// The member of a file header: its stamps and name as finish_member keeps
// them. A directory entry or a label is kept without its name, as a ZIP
// folder entry ("GAME/") is: it names no file.
MemberResult arj_member(const ArjHeader& header, ArchiveMember* member) {
  const uint8_t* h = bytes_of(header.fields);
  const size_t first_header_size = h[ArjField::first_header_size];
  if (first_header_size < kArjMinFirstHeader || 2 + first_header_size > header.fields.size()) {
    return MemberResult::kDefective;
  }
  if (h[ArjField::flags] & kArjGarbled) return MemberResult::kEncrypted;
  const std::string_view names = std::string_view(header.fields).substr(2 + first_header_size);
  const size_t name_end = names.find('\0');
  if (name_end == std::string_view::npos) return MemberResult::kDefective;
  member->date = h[ArjField::host_os] == kArjHostUnix
                     ? dos_date(local_date_time(le32(h + ArjField::time)))
                     : le16(h + ArjField::date);
  member->size = le32(h + ArjField::size);
  member->crc = le32(h + ArjField::crc);
  member->compressed = le32(h + ArjField::compressed_size);
  member->stored = h[ArjField::method] == 0;
  const uint8_t type = h[ArjField::file_type];
  const bool names_a_file =
      type != kArjDirectory && type != kArjVolumeLabel && type != kArjChapterLabel;
  return finish_member(names_a_file ? names.substr(0, name_end) : "", member);
}

// Reads an ARJ archive header by header, from its main header to the end
// header. A member of a volume that goes on in another volume is only part
// of a file: it is not given, and the walk ends as a volume's.
MemberResult read_arj_members(ArchiveFile& arj, int64_t archive_size,
                              const std::function<void(const ArchiveMember&)>& on_member) {
  ArjHeader header;
  // A file taken for an ARJ that holds none was not read at all.
  if (!find_arj_main_header(arj, &header)) {
    return arj.failed() ? MemberResult::kUnreadable : MemberResult::kDefective;
  }
  bool volume = header.fields[ArjField::flags] & kArjVolume;
  ArchiveMember member{};
  for (int64_t at = header.end;;) {
    const MemberResult result = read_arj_header(arj, at, &header);
    if (result == MemberResult::kEnd) break;
    if (result != MemberResult::kRead) return arj.failed() ? MemberResult::kUnreadable : result;
    const int32_t compressed_size =
        static_cast<int32_t>(le32(bytes_of(header.fields) + ArjField::compressed_size));
    if (compressed_size < 0 || compressed_size > archive_size - header.end) {
      return MemberResult::kDefective;
    }
    std::memset(member.name, 0, sizeof member.name);
    const MemberResult read = arj_member(header, &member);
    if (read != MemberResult::kRead) return read;
    const bool split = header.fields[ArjField::flags] & (kArjVolume | kArjContinued);
    volume = volume || split;
    if (member.name[0] != '\0' && !split) on_member(member);
    at = header.end + compressed_size;
  }
  return volume ? MemberResult::kVolume : MemberResult::kEnd;
}

// Reads the next member of a ZIP; the stream's position is the walk's
// state. An entry without a file name (a folder entry, as zip -r writes
// them) names no file: an archiver makes a folder of it, and it has no data
// to record. The walk passes over it; every entry read advances the stream,
// so a walk always ends.
MemberResult read_next_zip_member(ArchiveFile& zip, int64_t archive_size, ZipDirectory* central,
                                  ArchiveMember* member) {
  MemberResult result;
  do {
    std::memset(member->name, 0, sizeof member->name);
    result = read_zip_member(zip, archive_size, central, member);
  } while (result == MemberResult::kRead && member->name[0] == '\0');
  return result;
}

// Whether a ZIP begins with the mark zip writes at the start of the first
// segment of a split archive.
bool begins_split(ArchiveFile& zip) {
  uint8_t mark[4];
  const bool split = zip.read(mark, sizeof mark) == sizeof mark && bytes_are(mark, "PK\x07\x08");
  zip.seek(0, SEEK_SET);
  return split;
}

MemberResult read_zip_members(ArchiveFile& zip, int64_t archive_size,
                              const std::function<void(const ArchiveMember&)>& on_member) {
  ZipDirectory central = read_zip_directory(zip, archive_size);
  const bool split = central.split || begins_split(zip);
  ArchiveMember member{};
  MemberResult result;
  while ((result = read_next_zip_member(zip, archive_size, &central, &member)) ==
         MemberResult::kRead) {
    on_member(member);
  }
  if (result == MemberResult::kEnd) result = read_directory_members(central, on_member);
  // What a segment holds of its members is read; that it is no whole
  // archive says more than that its directory points elsewhere.
  if (split && (result == MemberResult::kEnd || result == MemberResult::kDefective)) {
    return MemberResult::kVolume;
  }
  return result;
}

// The length of the UTF-8 sequence that begins `text`, or 0 when it begins
// none (a stray continuation byte, a sequence cut short).
size_t utf8_sequence(std::string_view text) {
  const auto lead = static_cast<uint8_t>(text[0]);
  const size_t length = lead < 0x80   ? 1
                        : lead < 0xC2 ? 0
                        : lead < 0xE0 ? 2
                        : lead < 0xF0 ? 3
                        : lead < 0xF5 ? 4
                                      : 0;
  if (length == 0 || length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// A name as unar writes it when it reads the archive's names as UTF-8: each
// byte that belongs to no UTF-8 sequence becomes "%" and two hex digits, so
// that byte 0x82 and the text "%82" make one file.
std::string escape_stray_bytes(std::string_view name) {
  std::string escaped;
  while (!name.empty()) {
    const size_t length = utf8_sequence(name);
    if (length == 0) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<uint8_t>(name[0]));
      escaped += hex;
      name.remove_prefix(1);
    } else {
      escaped += name.substr(0, length);
      name.remove_prefix(length);
    }
  }
  return escaped;
}

// The path an archiver writes a member of this folder and name to, as a DOS
// drive compares it: each part cut at a NUL, a backslash taken as a slash,
// empty and "." parts dropped, ".." taking back the part before it (never
// above the archive's own folder, as archivers keep members inside it),
// bytes outside UTF-8 escaped (escape_stray_bytes), upper case.
std::string written_path(std::string_view folder, std::string_view name) {
  std::string joined = escape_stray_bytes(folder.substr(0, folder.find('\0')));
  joined += escape_stray_bytes(name.substr(0, name.find('\0')));
  std::replace(joined.begin(), joined.end(), '\\', '/');
  std::vector<std::string_view> parts;
  const std::string_view all(joined);
  for (size_t start = 0; start <= all.size();) {
    const size_t end = std::min(all.find('/', start), all.size());
    const std::string_view part = all.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string path;
  for (std::string_view part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  std::transform(path.begin(), path.end(), path.begin(), upper);
  return path;
}

// LZH headers: a level 0 or 1 header begins with its size and a checksum, a
// level 2 header with its whole size; all hold the method at 2, the
// compressed size at 7 and the level at 20. Level 0 and 1 headers hold the
// name (length at 21); level 1 and 2 headers are followed by extended
// headers (each: its size, a type, data) that may hold the name (type 1) and
// the folder (type 2, 0xFF between its parts). In level 1 the compressed
// size counts the extended headers.
constexpr size_t kLzhLevelAt = 20;
constexpr int64_t kLzhLevel2Base = 26;
constexpr uint8_t kLzhExtName = 0x01;
constexpr uint8_t kLzhExtFolder = 0x02;

// Level 3 headers begin with their word size, 4: their sizes are 32 bits
// wide, the header's own at 24 and the first extended header's at 28.
constexpr uint16_t kLzhLevel3WordSize = 4;
constexpr int64_t kLzhLevel3Base = 32;
// An extended header of more than this is no header lha writes.
constexpr size_t kLzhMostExtended = 65535;

// Reads the extended headers from `at`, the first of `size` bytes, each
// ending in the next one's size, `width` bytes wide; the name and folder
// they hold go to *name and *folder. A folder is one whether or not its
// last part ends in 0xFF, as lhasa and unar take it. Returns where they
// end, or -1 when they are cut short.
int64_t read_lzh_extended(ArchiveFile& lzh, int64_t at, size_t size, size_t width,
                          std::string* name, std::string* folder) {
  std::string ext;
  while (size != 0) {
    if (size < 1 + width || size > kLzhMostExtended) return -1;
    ext.resize(size);
    if (!lzh.seek(at, SEEK_SET) || lzh.read(ext.data(), size) != size) return -1;
    const std::string data = ext.substr(1, size - 1 - width);
    if (static_cast<uint8_t>(ext[0]) == kLzhExtName) *name = data;
    if (static_cast<uint8_t>(ext[0]) == kLzhExtFolder) {
      *folder = data;
      if (!folder->empty() && folder->back() != '\xFF') *folder += '\xFF';
    }
    at += static_cast<int64_t>(size);
    const uint8_t* next = bytes_of(ext) + size - width;
    size = width == 4 ? le32(next) : le16(next);
  }
  return at;
}

// The path of the member whose header lies at `at`, and where the next
// header lies; nullopt at the end of the archive or where it cannot be read.
std::optional<std::string> read_lzh_header(ArchiveFile& lzh, int64_t archive_size, int64_t* at) {
  uint8_t h[kLzhLevel3Base];
  const size_t got = lzh.seek(*at, SEEK_SET) ? lzh.read(h, sizeof h) : 0;
  if (got < 22 || h[0] == 0) return std::nullopt;
  const uint8_t level = h[kLzhLevelAt];
  const int64_t compressed = le32(h + 7);
  std::string name, folder;
  int64_t data = 0;
  if (level == 0 || level == 1) {
    const int64_t header_end = *at + 2 + h[0];
    const size_t name_length = h[21];
    name.resize(name_length);
    if (!lzh.seek(*at + 22, SEEK_SET) || lzh.read(name.data(), name_length) != name_length) {
      return std::nullopt;
    }
    data = header_end;
    if (level == 1) {
      uint8_t next[2];
      if (!lzh.seek(header_end - 2, SEEK_SET) || lzh.read(next, 2) != 2) return std::nullopt;
      if (read_lzh_extended(lzh, header_end, le16(next), 2, &name, &folder) < 0) {
        return std::nullopt;
      }
    }
  } else if (level == 2 && got >= kLzhLevel2Base) {
    data = *at + le16(h);
    if (read_lzh_extended(lzh, *at + kLzhLevel2Base, le16(h + 24), 2, &name, &folder) < 0) {
      return std::nullopt;
    }
  } else if (level == 3 && got == sizeof h && le16(h) == kLzhLevel3WordSize) {
    data = *at + le32(h + 24);
    if (read_lzh_extended(lzh, *at + kLzhLevel3Base, le32(h + 28), 4, &name, &folder) < 0) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // Each header moves on, so that the walk ends.
  const int64_t next = data + compressed;
  if (next <= *at || next > archive_size) return std::nullopt;
  *at = next;
  std::replace(folder.begin(), folder.end(), '\xFF', '/');
  return written_path(folder, name);
}

// ARC headers: 0x1A, the method (0 at the end, 1 for the oldest header,
// without its uncompressed size), the name in 13 bytes, the compressed size
// at 15. The data follows the header.
constexpr int64_t kArcHeaderSize = 29;
constexpr int64_t kArcOldHeaderSize = 25;
constexpr size_t kArcNameKept = 12;

// The path of the ARC member whose header lies at `at`, and where the next
// header lies; nullopt at the end of the archive or where it cannot be read.
std::optional<std::string> read_arc_header(ArchiveFile& arc, int64_t archive_size, int64_t* at) {
  uint8_t h[kArcHeaderSize];
  const size_t got = arc.seek(*at, SEEK_SET) ? arc.read(h, sizeof h) : 0;
  if (got < kArcOldHeaderSize || h[0] != 0x1A || h[1] == 0) return std::nullopt;
  const int64_t header = h[1] == 1 ? kArcOldHeaderSize : kArcHeaderSize;
  const int64_t next = *at + header + le32(h + 15);
  if (got < static_cast<size_t>(header) || next > archive_size) return std::nullopt;
  *at = next;
  // unar keeps at most 12 of the 13 name bytes, and drops trailing dots and
  // blanks, as DOS would.
  std::string_view name(reinterpret_cast<const char*>(h + 2), kArcNameKept);
  name = name.substr(0, name.find('\0'));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return written_path("", name);
}

// ZOO: an archive header with the magic number at 20 and the first entry's
// offset at 24; each directory entry begins with the magic number and holds
// the next entry's offset at 6 (0 in the last, empty entry) and the short
// name at 38 (at most 12 characters). A type 2 entry has variable fields
// (their length at 51): the lengths of a long name and a folder at 56 and
// 57, then those names, each used where the fields hold it whole. Deleted
// entries are read too, as unar unpacks them. Entries are read in the
// order their offsets chain them, forward or back, as unar does: an entry
// reached twice gives its path twice, which ends the walk.
constexpr uint32_t kZooMagic = 0xFDC4A7DC;
constexpr size_t kZooEntrySize = 56;
constexpr size_t kZooShortName = 12;

// The path of the ZOO entry at `at` (0 for the archive's first), and where
// the next one lies; nullopt at the last entry or where it cannot be read.
std::optional<std::string> read_zoo_entry(ArchiveFile& zoo, int64_t archive_size, int64_t* at) {
  uint8_t h[kZooEntrySize + 2];
  if (*at == 0) {
    if (!zoo.seek(0, SEEK_SET) || zoo.read(h, 28) != 28 || le32(h + 20) != kZooMagic) {
      return std::nullopt;
    }
    *at = le32(h + 24);
  }
  const size_t got = zoo.seek(*at, SEEK_SET) ? zoo.read(h, sizeof h) : 0;
  if (got < 38 + kZooShortName || le32(h) != kZooMagic) return std::nullopt;
  const int64_t next = le32(h + 6);
  if (next == 0 || next >= archive_size) return std::nullopt;
  std::string name(reinterpret_cast<const char*>(h + 38), kZooShortName), folder;
  const size_t fields = got == sizeof h && h[4] == 2 ? le16(h + 51) : 0;
  if (fields >= 2) {
    std::string names(h[56] + h[57], '\0');
    if (zoo.read(names.data(), names.size()) != names.size()) return std::nullopt;
    if (h[56] != 0 && fields >= 2u + h[56]) name = names.substr(0, h[56]);
    if (h[57] != 0 && fields >= 2u + h[56] + h[57]) folder = names.substr(h[56]) + '/';
  }
  *at = next;
  return written_path(folder, name);
}

// RAR archives begin with a signature, found behind any program in front
// of them (a self-extractor) within kRarSignatureScan bytes: "Rar!" 1A 07 00
// for RAR 4, "Rar!" 1A 07 01 00 for RAR 5. Headers follow it to the end
// header, each found by the sizes of those before it. Their CRCs are not
// checked: unar unpacks members whose headers fail theirs, so a walk that
// stopped there would miss what it writes.
constexpr int64_t kRarSignatureScan = 1 << 20;
constexpr std::string_view kRar4Signature("Rar!\x1A\x07\x00", 7);
constexpr std::string_view kRar5Signature("Rar!\x1A\x07\x01\x00", 8);

// RAR 4 block: the low half of the CRC-32 of the rest of its header, its
// type (at 2), flags and header size; a file header, and any block with
// flag kRar4HasData, has the size of the data after its header at 7 (a
// file's packed size). A file header holds the name's length at 26 and the
// name at 32, or at 40 where kRar4LargeFile adds the high halves of its
// sizes (the packed one at 32).
constexpr size_t kRar4BlockSize = 7;
constexpr uint8_t kRar4MainBlock = 0x73;
constexpr uint8_t kRar4FileBlock = 0x74;
constexpr uint8_t kRar4EndBlock = 0x7B;
constexpr uint16_t kRar4HeadersEncrypted = 0x0080;  // in the main block
constexpr uint16_t kRar4Folder = 0x00E0;            // all three bits set: a folder
constexpr uint16_t kRar4LargeFile = 0x0100;
constexpr uint16_t kRar4UnicodeName = 0x0200;
constexpr uint16_t kRar4HasData = 0x8000;
constexpr size_t kRar4FileFixed = 32;

// Where a RAR signature ends, and whether it is RAR 5's; nullopt without one.
struct RarStart {
  int64_t headers = 0;
  bool rar5 = false;
};
std::optional<RarStart> find_rar_signature(ArchiveFile& rar, int64_t archive_size) {
  std::string head(static_cast<size_t>(std::min(archive_size, kRarSignatureScan)), '\0');
  if (!rar.seek(0, SEEK_SET) || rar.read(head.data(), head.size()) != head.size()) {
    return std::nullopt;
  }
  const size_t rar4 = head.find(kRar4Signature);
  const size_t rar5 = head.find(kRar5Signature);
  if (rar5 != std::string::npos && rar5 < rar4) {
    return RarStart{static_cast<int64_t>(rar5 + kRar5Signature.size()), true};
  }
  if (rar4 == std::string::npos) return std::nullopt;
  return RarStart{static_cast<int64_t>(rar4 + kRar4Signature.size()), false};
}

void append_utf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | c >> 6);
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | c >> 12);
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A RAR 4 name with kRar4UnicodeName: its DOS form, a NUL, then its Unicode
// form coded against the DOS form (a byte of high halves, then flag bytes
// whose bit pairs each say how the next characters are given). Without the
// NUL the whole name is UTF-8. Returns the name in UTF-8; characters past
// a code cut short are left out.
std::string rar4_unicode_name(std::string_view stored) {
  const size_t nul = stored.find('\0');
  if (nul == std::string_view::npos) return std::string(stored);
  const std::string_view dos = stored.substr(0, nul);
  const auto* code = bytes_of(stored.substr(nul + 1));
  const size_t code_size = stored.size() - nul - 1;
  std::u16string name;
  size_t at = 0;
  const uint8_t high = at < code_size ? code[at++] : 0;
  uint8_t flags = 0;
  for (int bits = 0; at < code_size && name.size() < kMaxNameLength; flags <<= 2, bits -= 2) {
    if (bits == 0) {
      flags = code[at++];
      bits = 8;
    }
    if (flags >> 6 == 0 && at < code_size) {
      name += code[at++];
    } else if (flags >> 6 == 1 && at < code_size) {
      name += static_cast<char16_t>(code[at++] | high << 8);
    } else if (flags >> 6 == 2 && at + 1 < code_size) {
      name += static_cast<char16_t>(code[at] | code[at + 1] << 8);
      at += 2;
    } else if (flags >> 6 == 3 && at < code_size) {
      // A run of the DOS form's characters, each corrected by a byte.
      const uint8_t run = code[at++];
      const bool corrected = (run & 0x80) != 0;
      if (corrected && at >= code_size) break;
      const uint8_t correction = corrected ? code[at++] : 0;
      for (int n = (run & 0x7F) + 2; n > 0 && name.size() < dos.size(); --n) {
        const auto c = static_cast<uint8_t>(dos[name.size()]);
        name += corrected ? static_cast<char16_t>(((c + correction) & 0xFF) | high << 8)
                          : static_cast<char16_t>(c);
      }
    } else {
      break;
    }
  }
  std::string utf8;
  for (const char16_t c : name) append_utf8(c, &utf8);
  return utf8;
}

// The path of the next RAR 4 file after the block at *at (the signature's
// end first; empty for a folder), and where the block after it lies;
// nullopt at the end header or where a header cannot be read.
std::optional<std::string> read_rar4_file(ArchiveFile& rar, int64_t archive_size, int64_t* at) {
  std::string header;
  for (;;) {
    uint8_t block[kRar4BlockSize];
    const size_t got = rar.seek(*at, SEEK_SET) ? rar.read(block, sizeof block) : 0;
    if (got < kRar4BlockSize) return std::nullopt;
    const uint8_t type = block[2];
    const uint16_t flags = le16(block + 3);
    const size_t header_size = le16(block + 5);
    if (header_size < kRar4BlockSize) return std::nullopt;
    header.resize(header_size);
    if (!rar.seek(*at, SEEK_SET) || rar.read(header.data(), header_size) != header_size) {
      return std::nullopt;
    }
    if (type == kRar4EndBlock) return std::nullopt;
    if (type == kRar4MainBlock && (flags & kRar4HeadersEncrypted) != 0) return std::nullopt;
    const bool file = type == kRar4FileBlock;
    const bool large = file && (flags & kRar4LargeFile) != 0;
    const size_t name_at = kRar4FileFixed + (large ? 8 : 0);
    if ((file && header_size < name_at) ||
        ((flags & kRar4HasData) != 0 && header_size < kRar4BlockSize + 4)) {
      return std::nullopt;
    }
    const uint8_t* h = bytes_of(header);
    // A file's data is its packed size, with or without the flag.
    uint64_t data = file || (flags & kRar4HasData) != 0 ? le32(h + kRar4BlockSize) : 0;
    if (large) data |= static_cast<uint64_t>(le32(h + kRar4FileFixed)) << 32;
    // Each block moves on, so that the walk ends.
    if (data > static_cast<uint64_t>(archive_size - *at - static_cast<int64_t>(header_size))) {
      return std::nullopt;
    }
    *at += static_cast<int64_t>(header_size + data);
    if (!file) continue;
    if ((flags & kRar4Folder) == kRar4Folder) return std::string();
    const size_t name_size = le16(h + 26);
    if (name_at + name_size > header_size) return std::nullopt;
    const std::string_view stored = std::string_view(header).substr(name_at, name_size);
    return written_path(
        "", (flags & kRar4UnicodeName) != 0 ? rar4_unicode_name(stored) : std::string(stored));
  }
}

// RAR 5 header: the CRC-32 of the rest of the header, its size (from the
// type on) as a variable-length number, then type, flags, the sizes of its
// extra area and of the data after the header where its flags say they are
// given, then fields of its type. Variable-length numbers take 7 bits a
// byte, low bits first, the top bit set in every byte but the last.
constexpr uint64_t kRar5FileHeader = 2;
constexpr uint64_t kRar5EncryptionHeader = 4;
constexpr uint64_t kRar5EndHeader = 5;
constexpr uint64_t kRar5HasExtra = 0x0001;
constexpr uint64_t kRar5HasData = 0x0002;
constexpr uint64_t kRar5FileFolder = 0x0001;
constexpr uint64_t kRar5FileTime = 0x0002;
constexpr uint64_t kRar5FileCrc = 0x0004;
constexpr size_t kRar5MaxHeader = 2 * 1024 * 1024;

// Reads the variable-length number at *at of `bytes`; false when it runs
// past their end or past 64 bits.
bool read_vint(std::string_view bytes, size_t* at, uint64_t* value) {
  *value = 0;
  for (int shift = 0; shift < 64 && *at < bytes.size(); shift += 7) {
    const auto byte = static_cast<uint8_t>(bytes[(*at)++]);
    *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Reads the name of a RAR 5 file header whose fields after the common ones
// begin at `at`: empty for a folder, which names no file. False when the
// header is cut short.
bool read_rar5_file_name(std::string_view header, size_t at, std::string_view* name) {
  uint64_t file_flags, unpacked, attributes, compression, host, name_size;
  if (!read_vint(header, &at, &file_flags) || !read_vint(header, &at, &unpacked) ||
      !read_vint(header, &at, &attributes)) {
    return false;
  }
  at += (file_flags & kRar5FileTime ? 4 : 0) + (file_flags & kRar5FileCrc ? 4 : 0);
  if (at > header.size() || !read_vint(header, &at, &compression) ||
      !read_vint(header, &at, &host) || !read_vint(header, &at, &name_size) ||
      name_size > header.size() - at) {
    return false;
  }
  *name = (file_flags & kRar5FileFolder) != 0 ? std::string_view() : header.substr(at, name_size);
  return true;
}

// The path of the next RAR 5 file after the header at *at (the signature's
// end first; empty for a folder), and where the header after it lies;
// nullopt at the end header, at encrypted headers, or where a header cannot
// be read.
std::optional<std::string> read_rar5_file(ArchiveFile& rar, int64_t archive_size, int64_t* at) {
  std::string header;
  for (;;) {
    char start[7];  // the CRC and up to three bytes of the size
    // Bounded here too, so that the optimiser sees the reads stay inside it.
    const size_t got =
        std::min(rar.seek(*at, SEEK_SET) ? rar.read(start, sizeof start) : 0, sizeof start);
    size_t fields = 4;
    uint64_t size = 0;
    if (got < 5 || !read_vint(std::string_view(start, got), &fields, &size) || size == 0 ||
        size > kRar5MaxHeader) {
      return std::nullopt;
    }
    const size_t whole = fields + static_cast<size_t>(size);
    header.resize(whole);
    if (!rar.seek(*at, SEEK_SET) || rar.read(header.data(), whole) != whole) return std::nullopt;
    uint64_t type, flags, extra = 0, data = 0;
    if (!read_vint(header, &fields, &type) || !read_vint(header, &fields, &flags) ||
        ((flags & kRar5HasExtra) != 0 && !read_vint(header, &fields, &extra)) ||
        ((flags & kRar5HasData) != 0 && !read_vint(header, &fields, &data))) {
      return std::nullopt;
    }
    if (type == kRar5EndHeader || type == kRar5EncryptionHeader) return std::nullopt;
    // Each header moves on, so that the walk ends.
    if (data > static_cast<uint64_t>(archive_size - *at - static_cast<int64_t>(whole))) {
      return std::nullopt;
    }
    *at += static_cast<int64_t>(whole + data);
    if (type != kRar5FileHeader) continue;
    std::string_view name;
    if (!read_rar5_file_name(header, fields, &name)) return std::nullopt;
    return name.empty() ? std::string() : written_path("", name);
  }
}

// How the headers of a kind are read: the reader of one entry's, and where
// the first lies; no reader for another kind.
struct HeaderWalk {
  std::optional<std::string> (*read)(ArchiveFile&, int64_t archive_size, int64_t* at) = nullptr;
  int64_t start = 0;
};
HeaderWalk header_walk(ArchiveFile& archive, std::string_view kind) {
  if (equals_ignoring_case(kind, "LZH") || equals_ignoring_case(kind, "LHA")) {
    return {read_lzh_header};
  }
  if (equals_ignoring_case(kind, "ARC") || equals_ignoring_case(kind, "PAK")) {
    return {read_arc_header};
  }
  if (equals_ignoring_case(kind, "ZOO")) return {read_zoo_entry};
  if (equals_ignoring_case(kind, "RAR")) {
    if (const std::optional<RarStart> start = find_rar_signature(archive, archive.size())) {
      return {start->rar5 ? read_rar5_file : read_rar4_file, start->headers};
    }
  }
  return {};
}

// The paths of member_paths, and where the walk of the headers ended.
std::vector<std::string> walk_paths(ArchiveFile& archive, std::string_view kind, int64_t* end) {
  const HeaderWalk walk = header_walk(archive, kind);
  std::vector<std::string> paths;
  *end = archive.size();
  if (walk.read == nullptr) return paths;
  // Headers chained back to one read before (a ZOO's may be) give that
  // entry once more, and the walk ends.
  std::set<int64_t> read;
  int64_t at = walk.start;
  for (bool again = false; !again;) {
    again = !read.insert(at).second;
    std::optional<std::string> path = walk.read(archive, *end, &at);
    if (!path) break;
    paths.push_back(std::move(*path));
  }
  *end = at;
  return paths;
}

}  // namespace

std::vector<std::string> member_paths(File& file, std::string_view kind, int* read_error) {
  ArchiveFile archive(file);
  int64_t end = 0;
  std::vector<std::string> paths = walk_paths(archive, kind, &end);
  give_error(archive, read_error);
  return paths;
}

bool headers_stop_early(File& file, std::string_view kind, int* read_error) {
  const bool lzh = equals_ignoring_case(kind, "LZH") || equals_ignoring_case(kind, "LHA");
  if (!lzh && !equals_ignoring_case(kind, "ARC") && !equals_ignoring_case(kind, "PAK")) {
    return false;
  }
  ArchiveFile archive(file);
  int64_t end = 0;
  (void)walk_paths(archive, kind, &end);
  uint8_t mark[2] = {0xFF, 0xFF};
  const size_t got = end < archive.size() && archive.seek(end, SEEK_SET) ? archive.read(mark, 2) : 0;
  give_error(archive, read_error);
  if (end >= archive.size()) return false;
  return lzh ? got < 1 || mark[0] != 0 : got < 2 || mark[0] != 0x1A || mark[1] != 0;
}

std::optional<std::string> recurring_member_path(File& archive, std::string_view kind,
                                                 int* read_error) {
  const std::vector<std::string> paths = member_paths(archive, kind, read_error);
  std::set<std::string_view> seen;
  for (const std::string& path : paths) {
    if (!path.empty() && !seen.insert(path).second) return path;
  }
  return std::nullopt;
}

std::string written_member_path(std::string_view relative_path) {
  return written_path("", relative_path);
}

MemberResult read_archive_members(File& file, const ConfigRecord& config, int archiver,
                                  const std::function<void(const ArchiveMember&)>& on_member,
                                  int* read_error) {
  ArchiveFile archive(file);
  give_error(archive, read_error);
  errno = 0;
  if (!archive.seek(0, SEEK_SET)) {
    if (read_error != nullptr) *read_error = errno != 0 ? errno : EIO;
    return MemberResult::kUnreadable;
  }
  if (archiver < 0 || archiver >= static_cast<int>(std::size(config.archiver_ext))) {
    return MemberResult::kEnd;
  }
  const std::string_view kind = field_text(config.archiver_ext[archiver]);
  MemberResult result = MemberResult::kEnd;
  if (equals_ignoring_case(kind, "ZIP")) {
    result = read_zip_members(archive, archive.size(), on_member);
  } else if (equals_ignoring_case(kind, "ARJ")) {
    result = read_arj_members(archive, archive.size(), on_member);
  }
  give_error(archive, read_error);
  return result;
}

bool holds_zip_directory(File& file, int* read_error) {
  ArchiveFile archive(file);
  const ZipDirectory central = read_zip_directory(archive, archive.size());
  give_error(archive, read_error);
  return !central.entries.empty();
}

}  // namespace qat
