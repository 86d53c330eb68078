#include "manager/dupdb/archive_member.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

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
constexpr size_t kZipStampedSize = 12;         // CRC, compressed size, size

// ZIP central directory entry ("PK" 1 2) and its end record ("PK" 5 6).
constexpr size_t kCentralEntrySize = 46;
struct CentralField {
  static constexpr size_t crc = 16;  // CRC and both sizes, as in a local header
  static constexpr size_t name_length = 28;
  static constexpr size_t extra_length = 30;
  static constexpr size_t comment_length = 32;
  static constexpr size_t local_header = 42;
};
constexpr size_t kCentralEndSize = 22;
constexpr size_t kCentralEndMaxComment = 65535;
struct CentralEndField {
  static constexpr size_t entries = 10;
  static constexpr size_t offset = 16;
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

uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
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
// hold the extension). A name ends at its first NUL.
MemberResult finish_member(std::string_view raw_name, ArchiveMember* member) {
  raw_name = raw_name.substr(0, raw_name.find('\0'));
  const size_t separator = raw_name.find_last_of("/\\");
  std::string_view name =
      separator == std::string_view::npos ? raw_name : raw_name.substr(separator + 1);
  if (name.size() > kMaxNameLength) name.remove_prefix(name.size() - kMaxNameLength);
  std::transform(name.begin(), name.end(), member->name, upper);
  member->name[name.size()] = '\0';
  if (!name.empty() && is_device_name(member->name)) return MemberResult::kDeviceName;
  return MemberResult::kRead;
}

// Reads the end record of a ZIP central directory, which closes the archive
// unless a comment of up to 65535 bytes follows it.
bool read_central_end(File& zip, int64_t archive_size, uint8_t (&end)[kCentralEndSize]) {
  const int64_t tail_size =
      std::min<int64_t>(archive_size, kCentralEndSize + kCentralEndMaxComment);
  std::string tail(static_cast<size_t>(tail_size), '\0');
  if (!zip.seek(archive_size - tail_size, SEEK_SET) ||
      zip.read(tail.data(), tail.size()) != tail.size()) {
    return false;
  }
  if (tail.size() < kCentralEndSize) return false;
  const size_t at = tail.rfind("PK\x05\x06", tail.size() - kCentralEndSize);
  if (at == std::string::npos) return false;
  std::memcpy(end, tail.data() + at, sizeof end);
  return true;
}

// A member written as a stream has zero CRC and sizes in its local header;
// takes them from its central directory entry into the header's fields,
// when there is one. The stream is left where it was.
void take_stamps_from_central_directory(File& zip, int64_t header, int64_t archive_size,
                                        uint8_t (&h)[kZipHeaderSize]) {
  const int64_t resume = zip.tell();
  uint8_t end[kCentralEndSize];
  if (read_central_end(zip, archive_size, end) &&
      zip.seek(le32(end + CentralEndField::offset), SEEK_SET)) {
    uint8_t entry[kCentralEntrySize];
    for (int count = le16(end + CentralEndField::entries); count > 0; --count) {
      if (zip.read(entry, sizeof entry) != sizeof entry || !bytes_are(entry, "PK\x01\x02")) break;
      if (le32(entry + CentralField::local_header) == header) {
        std::memcpy(h + ZipField::crc, entry + CentralField::crc, kZipStampedSize);
        break;
      }
      const int64_t skip = le16(entry + CentralField::name_length) +
                           le16(entry + CentralField::extra_length) +
                           le16(entry + CentralField::comment_length);
      if (!zip.seek(skip, SEEK_CUR)) break;
    }
  }
  zip.seek(resume, SEEK_SET);
}

// Reads a ZIP local header whose "PK" 3 4 lies at header; the stream is just
// past the signature.
MemberResult read_zip_local_header(File& zip, int64_t header, int64_t archive_size,
                                   ArchiveMember* member) {
  uint8_t h[kZipHeaderSize];
  if (zip.read(h, sizeof h) != sizeof h) return MemberResult::kDefective;
  if (le16(h + ZipField::flags) & kZipDataDescriptor) {
    take_stamps_from_central_directory(zip, header, archive_size, h);
  }
  const int16_t name_length = static_cast<int16_t>(le16(h + ZipField::name_length));
  const int16_t extra_length = static_cast<int16_t>(le16(h + ZipField::extra_length));
  const int32_t compressed_size = static_cast<int32_t>(le32(h + ZipField::compressed_size));
  if (name_length < 0 || extra_length < 0 || compressed_size < 0) return MemberResult::kDefective;
  if (header + kZipFixedSize + name_length + extra_length + compressed_size > archive_size) {
    return MemberResult::kDefective;
  }
  if (le16(h + ZipField::flags) & kZipEncrypted) return MemberResult::kEncrypted;

  member->date = le16(h + ZipField::date);
  member->crc = le32(h + ZipField::crc);
  member->size = le32(h + ZipField::size);
  std::string name(static_cast<size_t>(name_length), '\0');
  if (zip.read(name.data(), name.size()) != name.size()) return MemberResult::kDefective;
  // The scan resumes on the last byte of the member's data.
  if (!zip.seek(static_cast<int64_t>(extra_length) + compressed_size - 1, SEEK_CUR)) {
    return MemberResult::kDefective;
  }
  return finish_member(name, member);
}

// Scans for the next local header; the central directory ends the walk.
MemberResult read_zip_member(File& zip, int64_t archive_size, ArchiveMember* member) {
  for (;;) {
    const int byte = get_byte(zip);
    if (byte < 0) return end_of_scan(zip);
    if (byte != 'P') continue;
    const int64_t header = zip.tell() - 1;
    uint8_t signature[3];
    if (zip.read(signature, sizeof signature) == sizeof signature && signature[0] == 'K') {
      if (signature[1] == 3 && signature[2] == 4) {
        return read_zip_local_header(zip, header, archive_size, member);
      }
      if (signature[1] == 1 && signature[2] == 2) return MemberResult::kEnd;
    }
    if (!zip.seek(header + 1, SEEK_SET)) return MemberResult::kEnd;
  }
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
  return finish_member(name, member);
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

}  // namespace

MemberResult read_archive_member(File& archive, std::string_view archive_ext, int64_t archive_size,
                                 const ConfigRecord& config, int archiver, ArchiveMember* member) {
  std::memset(member->name, 0, sizeof member->name);
  if (archiver < 0 || archiver >= static_cast<int>(std::size(config.archiver_ext))) {
    return MemberResult::kEnd;
  }
  const std::string_view kind = field_text(config.archiver_ext[archiver]);
  if (equals_ignoring_case(kind, "ZIP")) return read_zip_member(archive, archive_size, member);
  if (equals_ignoring_case(kind, "ARJ")) {
    return read_arj_member(archive, archive_ext, archive_size, member);
  }
  return MemberResult::kEnd;
}

MemberResult read_archive_members(File& archive, std::string_view name, const ConfigRecord& config,
                                  int archiver,
                                  const std::function<void(const ArchiveMember&)>& on_member) {
  if (!archive.seek(0, SEEK_SET)) return MemberResult::kUnreadable;
  const int64_t size = archive.size();
  const std::string_view ext = extension_of(name);
  ArchiveMember member{};
  MemberResult result;
  while ((result = read_archive_member(archive, ext, size, config, archiver, &member)) ==
         MemberResult::kRead) {
    on_member(member);
  }
  return result;
}

}  // namespace qat
