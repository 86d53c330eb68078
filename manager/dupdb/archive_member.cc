#include "manager/dupdb/archive_member.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <vector>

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
constexpr int64_t kZip64EndSize = 56;
struct Zip64EndField {
  static constexpr size_t entries = 32;  // in the whole central directory
  static constexpr size_t offset = 48;
};

// ARJ file header: 0x60 0xEA, then the basic header size, then the first
// header (first_header_size bytes, 30 or more), name, comment, a 4-byte header
// CRC and a 2-byte extended header size, then the compressed data. These are
// the offsets after 0x60 0xEA of the 32 bytes read.
constexpr size_t kArjHeaderSize = 32;
struct ArjField {
  static constexpr size_t basic_size = 0;
  static constexpr size_t first_header_size = 2;
  static constexpr size_t host_os = 5;
  static constexpr size_t flags = 6;
  static constexpr size_t file_type = 8;
  static constexpr size_t time = 10;  // the DOS time, or with the date a Unix time
  static constexpr size_t date = 12;
  static constexpr size_t compressed_size = 14;
  static constexpr size_t size = 18;
  static constexpr size_t crc = 22;
};
constexpr int kArjMinFirstHeader = 30;
constexpr int64_t kArjFixedSize = 37;      // least bytes from a header to its data
constexpr int64_t kArjHeaderTrailer = 6;   // header CRC and extended header size
constexpr int64_t kArjMainHeaderEnd = 42;  // past the smallest main header
constexpr int kArjMaxBasicSize = 2600;
constexpr uint8_t kArjGarbled = 0x01;
constexpr uint8_t kArjHostUnix = 2;  // the stamp is then seconds since 1970
// File types of entries that name no file: a directory, a volume label
// and a chapter label.
constexpr uint8_t kArjDirectory = 3;
constexpr uint8_t kArjVolumeLabel = 4;
constexpr uint8_t kArjChapterLabel = 5;

uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) {
  return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}
const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

bool bytes_are(const uint8_t* at, std::string_view text) {
  return std::memcmp(at, text.data(), text.size()) == 0;
}

// The result of a scan that found no further header: the end, unless the
// stream stopped on a read error.
MemberResult end_of_scan(File& archive) {
  return archive.error() ? MemberResult::kUnreadable : MemberResult::kEnd;
}

int get_byte(File& file) {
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
};

// What a look for the central directory found.
enum class Lookup { kFound, kMissing, kDefective };

// Reads the end record of a ZIP central directory, which closes the archive
// unless a comment of up to 65535 bytes follows it; *at is where it lies.
// The last 22 bytes are tried first: most archives have no comment.
bool read_central_end(File& zip, int64_t archive_size, uint8_t (&end)[kCentralEndSize],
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

bool signature_at(File& zip, int64_t at, std::string_view signature) {
  uint8_t bytes[4];
  return at >= 0 && zip.seek(at, SEEK_SET) && zip.read(bytes, 4) == 4 &&
         bytes_are(bytes, signature);
}

// Reads the ZIP64 end record at `at`; defective when it is not there, or
// when its directory cannot lie between the archive's start and the record.
Lookup read_zip64_end(File& zip, uint64_t at, int64_t archive_size, CentralDirectory* directory) {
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

// Finds the central directory through its end record, and through the
// ZIP64 end record where the end record defers to it and a ZIP64 locator
// precedes it. Without a locator the count stands (65535 entries need no
// ZIP64), and a deferred offset is taken to be where the directory, of the
// size the end record gives, ends at the end record: zip writing to a pipe
// with -fz defers the offset without writing the ZIP64 records.
//
// Bytes before the archive (a self-extractor's program, a stub put in front
// of an archive) move everything, while the offsets stay as written: where
// the directory is not found at its offset but just before the end record,
// every offset is taken to be short by the same amount (*shift), as
// extractors take it.
Lookup find_central_directory(File& zip, int64_t archive_size, CentralDirectory* directory,
                              int64_t* shift) {
  uint8_t end[kCentralEndSize];
  int64_t end_at = 0;
  *shift = 0;
  if (!read_central_end(zip, archive_size, end, &end_at)) return Lookup::kMissing;
  directory->entries = le16(end + CentralEndField::entries);
  directory->offset = le32(end + CentralEndField::offset);
  const uint32_t directory_size = le32(end + CentralEndField::directory_size);
  if (directory->entries == kZip64DeferredCount || directory->offset == kZip64Deferred) {
    uint8_t locator[kZip64LocatorSize];
    const int64_t locator_at = end_at - kZip64LocatorSize;
    if (locator_at >= 0 && zip.seek(locator_at, SEEK_SET) &&
        zip.read(locator, sizeof locator) == sizeof locator && bytes_are(locator, "PK\x06\x07")) {
      uint64_t record = le64(locator + kZip64LocatorRecord);
      const int64_t record_before_locator = locator_at - kZip64EndSize;
      if (!signature_at(zip, static_cast<int64_t>(record), "PK\x06\x06") &&
          record_before_locator > static_cast<int64_t>(record) &&
          signature_at(zip, record_before_locator, "PK\x06\x06")) {
        *shift = record_before_locator - static_cast<int64_t>(record);
        record = static_cast<uint64_t>(record_before_locator);
      }
      const Lookup found = read_zip64_end(zip, record, archive_size, directory);
      directory->offset += static_cast<uint64_t>(*shift);
      return found;
    }
    if (directory->offset == kZip64Deferred && directory_size <= end_at) {
      directory->offset = static_cast<uint64_t>(end_at) - directory_size;
    }
    directory->counted = directory->entries != kZip64DeferredCount;
    return Lookup::kFound;
  }
  const int64_t before_end = end_at - directory_size;
  if (directory->entries > 0 && !signature_at(zip, directory->offset, "PK\x01\x02") &&
      before_end > static_cast<int64_t>(directory->offset) &&
      signature_at(zip, before_end, "PK\x01\x02")) {
    *shift = before_end - static_cast<int64_t>(directory->offset);
    directory->offset = static_cast<uint64_t>(before_end);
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
  int64_t start = 0;           // where it begins, when found
  int64_t shift = 0;           // bytes in front of the archive that its offsets leave out
  std::vector<Entry> entries;  // sorted by local header, then place

  // Whether the scan for local headers ends where the directory begins.
  bool bounds_scan() const { return found && !defective && !entries.empty(); }
};

// Reads the entries of a central directory, up to an entry that cannot be
// read whole (which makes it defective).
void read_central_entries(File& zip, const CentralDirectory& directory, ZipDirectory* central) {
  if (!zip.seek(static_cast<int64_t>(directory.offset), SEEK_SET)) {
    central->defective = directory.entries > 0;
    return;
  }
  uint8_t entry[kCentralEntrySize];
  std::string name_and_extra;
  for (uint64_t count = directory.entries; count > 0; --count) {
    if (zip.read(entry, sizeof entry) != sizeof entry || !bytes_are(entry, "PK\x01\x02")) {
      central->defective = directory.counted || central->entries.empty();
      break;
    }
    const size_t name_length = le16(entry + CentralField::name_length);
    name_and_extra.resize(name_length + le16(entry + CentralField::extra_length));
    if (zip.read(name_and_extra.data(), name_and_extra.size()) != name_and_extra.size()) {
      central->defective = true;
      break;
    }
    ZipStamps found = {le32(entry + CentralField::crc), le32(entry + CentralField::compressed_size),
                       le32(entry + CentralField::size)};
    uint64_t local_header = le32(entry + CentralField::local_header);
    if (!widen_from_zip64_field(std::string_view(name_and_extra).substr(name_length),
                                {&found.size, &found.compressed_size, &local_header})) {
      central->defective = true;
      break;
    }
    central->entries.push_back({local_header + static_cast<uint64_t>(central->shift),
                                central->entries.size(), found, le16(entry + CentralField::flags),
                                le16(entry + CentralField::date),
                                name_and_extra.substr(0, name_length)});
    if (!zip.seek(le16(entry + CentralField::comment_length), SEEK_CUR)) break;
  }
  std::sort(central->entries.begin(), central->entries.end(), [](const auto& a, const auto& b) {
    return a.local_header != b.local_header ? a.local_header < b.local_header : a.order < b.order;
  });
}

// Reads the central directory before the scan; the stream is left at the start.
ZipDirectory read_zip_directory(File& zip, int64_t archive_size) {
  ZipDirectory central;
  CentralDirectory directory;
  const Lookup lookup = find_central_directory(zip, archive_size, &directory, &central.shift);
  central.found = lookup != Lookup::kMissing;
  central.defective = lookup == Lookup::kDefective;
  if (lookup == Lookup::kFound) {
    central.start = static_cast<int64_t>(directory.offset);
    read_central_entries(zip, directory, &central);
  }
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
MemberResult read_zip_local_header(File& zip, int64_t header, int64_t archive_size,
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
                      le32(h + ZipField::size)};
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
  // The scan resumes on the last byte of the member's data.
  if (!zip.seek(static_cast<int64_t>(stamps.compressed_size) - 1, SEEK_CUR)) {
    return MemberResult::kDefective;
  }
  return finish_member(name, member);
}

// Scans for the next local header. The scan ends at the central directory:
// where the end record says it begins, else at the first "PK" 1 2. Before
// the directory such bytes are data (a CRC in a data descriptor may read so).
MemberResult read_zip_member(File& zip, int64_t archive_size, ZipDirectory* central,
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
    const MemberResult result = finish_member(entry->name, &member);
    if (result != MemberResult::kRead) return result;
    if (member.name[0] != '\0') on_member(member);
  }
  return central.defective ? MemberResult::kDefective : MemberResult::kEnd;
}

// Offset of the first file header: just past the main header when its basic
// header size is plausible, and never before offset 42.
int64_t arj_first_file_header(File& arj) {
  uint8_t h[4];
  if (arj.read(h, sizeof h) == sizeof h && h[0] == 0x60 && h[1] == 0xEA) {
    const int basic_size = le16(h + 2);
    if (basic_size <= kArjMaxBasicSize) {
      return std::max<int64_t>(kArjMainHeaderEnd, 4 + basic_size + kArjHeaderTrailer);
    }
  }
  return kArjMainHeaderEnd;
}

// Reads an ARJ file header whose 0x60 0xEA lies at header; the stream is just
// past those two bytes.
MemberResult read_arj_file_header(File& arj, int64_t header, int64_t archive_size,
                                  ArchiveMember* member) {
  uint8_t h[kArjHeaderSize];
  const size_t got = arj.read(h, sizeof h);
  if (got >= 2 && le16(h + ArjField::basic_size) == 0) return MemberResult::kEnd;  // end of archive
  if (got != sizeof h) return MemberResult::kDefective;
  const int32_t compressed_size = static_cast<int32_t>(le32(h + ArjField::compressed_size));
  if (compressed_size < 0) return MemberResult::kDefective;
  if (header + kArjFixedSize + compressed_size > archive_size) return MemberResult::kDefective;
  // The name follows the first header, whose size varies between versions.
  const int first_header_size = h[ArjField::first_header_size];
  if (first_header_size < kArjMinFirstHeader) return MemberResult::kDefective;
  if (h[ArjField::flags] & kArjGarbled) return MemberResult::kEncrypted;

  member->date = h[ArjField::host_os] == kArjHostUnix
                     ? dos_date(local_date_time(le32(h + ArjField::time)))
                     : le16(h + ArjField::date);
  member->size = le32(h + ArjField::size);
  member->crc = le32(h + ArjField::crc);
  if (!arj.seek(header + 4 + first_header_size, SEEK_SET)) return MemberResult::kDefective;
  std::string name;
  for (int byte = get_byte(arj); byte != 0; byte = get_byte(arj)) {
    if (byte < 0) return MemberResult::kDefective;  // no end to the name
    name.push_back(static_cast<char>(byte));
    // Only the last characters are kept, so keep the text short.
    if (name.size() > 4 * kMaxNameLength) name.erase(0, name.size() - kMaxNameLength);
  }
  // The data follows the basic header (first header, name and comment) and
  // its trailer.
  const int64_t basic_end = header + 4 + le16(h + ArjField::basic_size);
  const int64_t data = std::max(arj.tell(), basic_end) + kArjHeaderTrailer;
  if (!arj.seek(data + compressed_size, SEEK_SET)) return MemberResult::kDefective;
  // A directory entry or a label is kept without its name, as a ZIP folder
  // entry ("GAME/") is: it names no file.
  const uint8_t type = h[ArjField::file_type];
  const bool names_a_file =
      type != kArjDirectory && type != kArjVolumeLabel && type != kArjChapterLabel;
  return finish_member(names_a_file ? name : "", member);
}

// Scans for the next file header; the end-of-archive header ends the walk.
MemberResult read_arj_member(File& arj, std::string_view archive_ext, int64_t archive_size,
                             ArchiveMember* member) {
  // A self-extracting program carries its archive after the program code.
  if (equals_ignoring_case(archive_ext, "EXE")) return MemberResult::kEnd;
  if (arj.tell() == 0 && !arj.seek(arj_first_file_header(arj), SEEK_SET)) return MemberResult::kEnd;
  for (;;) {
    const int byte = get_byte(arj);
    if (byte < 0) return end_of_scan(arj);
    if (byte != 0x60) continue;
    const int64_t header = arj.tell() - 1;
    const int next = get_byte(arj);
    if (next < 0) return end_of_scan(arj);
    if (next == 0xEA) return read_arj_file_header(arj, header, archive_size, member);
    if (!arj.seek(header + 1, SEEK_SET)) return MemberResult::kEnd;
  }
}

// The extension of a path's last component: the text after its last '.'.
std::string_view extension_of(std::string_view path) {
  const size_t separator = path.find_last_of("\\/:");
  const std::string_view name =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Reads the next member of a ZIP (zip) or ARJ archive; the stream's
// position is the walk's state. An entry without a file name (a folder
// entry, as zip -r writes them) names no file: an archiver makes a folder
// of it, and it has no data to record. The walk passes over it; every entry
// read advances the stream, so a walk always ends.
MemberResult read_next_member(File& archive, bool zip, std::string_view archive_ext,
                              int64_t archive_size, ZipDirectory* central, ArchiveMember* member) {
  MemberResult result;
  do {
    std::memset(member->name, 0, sizeof member->name);
    result = zip ? read_zip_member(archive, archive_size, central, member)
                 : read_arj_member(archive, archive_ext, archive_size, member);
  } while (result == MemberResult::kRead && member->name[0] == '\0');
  return result;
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

// Reads the extended headers from `at`, the first of `size` bytes; the name
// and folder they hold go to *name and *folder. Returns where they end, or
// -1 when they are cut short.
int64_t read_lzh_extended(File& lzh, int64_t at, size_t size, std::string* name,
                          std::string* folder) {
  std::string ext;
  while (size != 0) {
    if (size < 3) return -1;
    ext.resize(size);
    if (!lzh.seek(at, SEEK_SET) || lzh.read(ext.data(), size) != size) return -1;
    const std::string data = ext.substr(1, size - 3);
    if (static_cast<uint8_t>(ext[0]) == kLzhExtName) *name = data;
    if (static_cast<uint8_t>(ext[0]) == kLzhExtFolder) *folder = data;
    at += static_cast<int64_t>(size);
    size = le16(bytes_of(ext) + size - 2);
  }
  return at;
}

// The path of the member whose header lies at `at`, and where the next
// header lies; nullopt at the end of the archive or where it cannot be read.
std::optional<std::string> read_lzh_header(File& lzh, int64_t archive_size, int64_t* at) {
  uint8_t h[kLzhLevel2Base];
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
      if (read_lzh_extended(lzh, header_end, le16(next), &name, &folder) < 0) return std::nullopt;
    }
  } else if (level == 2 && got == sizeof h) {
    data = *at + le16(h);
    if (read_lzh_extended(lzh, *at + kLzhLevel2Base, le16(h + 24), &name, &folder) < 0) {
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
  std::string path = folder + name;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::transform(path.begin(), path.end(), path.begin(), upper);
  return path;
}

}  // namespace

std::optional<std::string> recurring_lzh_name(File& archive) {
  const int64_t size = archive.size();
  std::set<std::string> paths;
  int64_t at = 0;
  while (std::optional<std::string> path = read_lzh_header(archive, size, &at)) {
    if (!paths.insert(*path).second) return path;
  }
  return std::nullopt;
}

MemberResult read_archive_members(File& archive, std::string_view name, const ConfigRecord& config,
                                  int archiver,
                                  const std::function<void(const ArchiveMember&)>& on_member) {
  if (!archive.seek(0, SEEK_SET)) return MemberResult::kUnreadable;
  if (archiver < 0 || archiver >= static_cast<int>(std::size(config.archiver_ext))) {
    return MemberResult::kEnd;
  }
  const std::string_view kind = field_text(config.archiver_ext[archiver]);
  const bool zip = equals_ignoring_case(kind, "ZIP");
  if (!zip && !equals_ignoring_case(kind, "ARJ")) return MemberResult::kEnd;
  const int64_t size = archive.size();
  const std::string_view ext = extension_of(name);
  ZipDirectory central;
  if (zip) central = read_zip_directory(archive, size);
  ArchiveMember member{};
  MemberResult result;
  while ((result = read_next_member(archive, zip, ext, size, &central, &member)) ==
         MemberResult::kRead) {
    on_member(member);
  }
  if (zip && result == MemberResult::kEnd) result = read_directory_members(central, on_member);
  return result;
}

}  // namespace qat
