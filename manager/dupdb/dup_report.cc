#include "manager/dupdb/dup_report.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>

#include "formats/crc32.h"
#include "formats/dup_database.h"
#include "manager/dupdb/fingerprint_cache.h"
#include "manager/dupdb/lockstep_read.h"
#include "platform/abandoned_work_files.h"
#include "platform/dos_path.h"
#include "platform/file_replacement.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace qat {

namespace {

// The members two archives share: of the first, of the second.
struct PairCount {
  uint32_t first_run;
  uint32_t second_run;
  uint32_t in_first;
  uint32_t in_second;
};

// Sorts the counts by their pair and adds up those of the same pair.
void merge_pairs(std::vector<PairCount>& pairs) {
  std::sort(pairs.begin(), pairs.end(), [](const PairCount& a, const PairCount& b) {
    return std::tie(a.first_run, a.second_run) < std::tie(b.first_run, b.second_run);
  });
  size_t kept = 0;
  for (const PairCount& pair : pairs) {
    if (kept > 0 && pairs[kept - 1].first_run == pair.first_run &&
        pairs[kept - 1].second_run == pair.second_run) {
      pairs[kept - 1].in_first += pair.in_first;
      pairs[kept - 1].in_second += pair.in_second;
    } else {
      pairs[kept++] = pair;
    }
  }
  pairs.resize(kept);
}

// Whether two files hold the same bytes, read side by side; nullopt when
// one of them cannot be read. Its buffers serve every comparison. Like the
// walk, it records no sharing: the report writes nothing in the area.
class ByteComparer {
 public:
  explicit ByteComparer(FileSystem& fs) : fs_(fs), block_a_(kBlock), block_b_(kBlock) {}

  std::optional<bool> operator()(const char* host_a, const char* host_b) {
    const std::unique_ptr<File> a = fs_.open_host(host_a, "rb", Share::watch_only);
    const std::unique_ptr<File> b = fs_.open_host(host_b, "rb", Share::watch_only);
    if (!a || !b) return std::nullopt;
    for (;;) {
      const ReadResult read_a = a->read(block_a_.data(), kBlock);
      const ReadResult read_b = b->read(block_b_.data(), kBlock);
      if (read_a.failed() || read_b.failed()) return std::nullopt;
      const size_t got_a = read_a.bytes();
      const size_t got_b = read_b.bytes();
      if (got_a != got_b || std::memcmp(block_a_.data(), block_b_.data(), got_a) != 0) {
        return false;
      }
      if (got_a < kBlock) return true;
    }
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  FileSystem& fs_;
  std::vector<uint8_t> block_a_, block_b_;
};

// The length of the well-formed UTF-8 sequence at `c` (no overlong form,
// surrogate or code point past U+10FFFF), or 0.
int utf8_sequence(const unsigned char* c) {
  const auto follows = [c](int n) {
    for (int i = 1; i <= n; ++i) {
      if ((c[i] & 0xC0) != 0x80) return false;
    }
    return true;
  };
  if (*c < 0x80) return 1;
  if (*c >= 0xC2 && *c <= 0xDF) return follows(1) ? 2 : 0;
  if (*c >= 0xE0 && *c <= 0xEF) {
    const bool lead_ok = (*c != 0xE0 || c[1] >= 0xA0) && (*c != 0xED || c[1] < 0xA0);
    return follows(2) && lead_ok ? 3 : 0;
  }
  if (*c >= 0xF0 && *c <= 0xF4) {
    const bool lead_ok = (*c != 0xF0 || c[1] >= 0x90) && (*c != 0xF4 || c[1] < 0x90);
    return follows(3) && lead_ok ? 4 : 0;
  }
  return 0;
}

// A name as a JSON string: quotes, backslashes and control characters
// escaped; each byte that is no part of well-formed UTF-8 as U+FFFD, and
// *raw set, so that the line always parses.
std::string json_string(const char* text, bool* raw = nullptr) {
  std::string json = "\"";
  for (const auto* c = reinterpret_cast<const unsigned char*>(text); *c != 0;) {
    const int length = utf8_sequence(c);
    if (length == 0) {
      json += "\\ufffd";
      if (raw) *raw = true;
      ++c;
      continue;
    }
    if (length > 1) {
      json.append(reinterpret_cast<const char*>(c), static_cast<size_t>(length));
    } else if (*c == '"' || *c == '\\') {
      json += '\\';
      json += static_cast<char>(*c);
    } else if (*c < 0x20 || *c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", *c);
      json += escaped;
    } else {
      json += static_cast<char>(*c);
    }
    c += length;
  }
  return json + "\"";
}

// Bytes in base64 (RFC 4648, padded).
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    for (size_t k = 0; k < 4; ++k) {
      out += i + k <= bytes.size() ? kDigits[group >> (18 - 6 * k) & 0x3F] : '=';
    }
  }
  return out;
}

// A field of a name: its display form, and beside it, when the name is no
// well-formed UTF-8, its bytes in base64 under the name and "_bytes".
std::string json_name(const char* field, const char* text) {
  bool raw = false;
  std::string json = "\"" + std::string(field) + "\":" + json_string(text, &raw);
  if (raw) json += ",\"" + std::string(field) + "_bytes\":\"" + base64(text) + "\"";
  return json;
}

// How many of the sorted sizes equal size.
size_t count_of(const std::vector<uint64_t>& sorted, uint64_t size) {
  const auto [from, to] = std::equal_range(sorted.begin(), sorted.end(), size);
  return static_cast<size_t>(to - from);
}

using Where = DuplicateReport::Where;

// The report as lines of text.
class TextLines : public DuplicateReport::ReportLines {
 public:
  explicit TextLines(std::FILE* out) : out_(out) {}
  void group(uint32_t crc, uint64_t size, const char* month, bool /*compared*/,
             std::span<const Member> places) override {
    for (const Member& place : places) {
      std::fprintf(out_, "%s %08" PRIX32 " %" PRIu64 "%s%s %s\n", place.same ? "same" : "crc", crc,
                   size, *month ? " " : "", month, name(place.where).c_str());
    }
    for (const Member& place : places) {
      if (place.kept) std::fprintf(out_, "keep %s\n", name(place.where).c_str());
    }
  }
  void pair(const Where& first, uint32_t held_first, uint32_t members_first, const Where& second,
            uint32_t held_second, uint32_t members_second) override {
    std::fprintf(out_, "pair %" PRIu32 "/%" PRIu32 " %" PRIu32 "/%" PRIu32 " %s\t%s\n", held_first,
                 members_first, held_second, members_second, first.shown, second.shown);
  }
  void covered(const Where& archive, uint32_t members) override {
    std::fprintf(out_, "covered %" PRIu32 " %s\n", members, archive.shown);
  }
  void incomplete(const Where& file, const char* warning) override {
    std::fprintf(out_, "incomplete %s\t%s\n", file.shown, warning);
  }
  void total(const DuplicateSummary& summary) override {
    std::fprintf(out_,
                 "total %" PRIu64 " places, %" PRIu64
                 " fingerprints in more than one place, %" PRIu64 " bytes in duplicates, %" PRIu64
                 " compared\n",
                 summary.places, summary.fingerprints, summary.bytes, summary.compared);
  }
  void stopped() override { std::fputs(kStoppedLine, out_); }

 private:
  static std::string name(const Where& where) {
    std::string name = where.shown;
    if (where.member) name.append(":").append(where.member);
    return name;
  }
  std::FILE* out_;
};

// The report as JSON Lines: an object a line.
class JsonLines : public DuplicateReport::ReportLines {
 public:
  explicit JsonLines(std::FILE* out) : out_(out) {}
  void group(uint32_t crc, uint64_t size, const char* month, bool compared,
             std::span<const Member> places) override {
    std::fprintf(out_, "{\"type\":\"group\",\"crc\":\"%08" PRIX32 "\",\"size\":%" PRIu64, crc,
                 size);
    if (*month) std::fprintf(out_, ",\"month\":\"%s\"", month);
    std::fprintf(out_, ",\"compared\":%s,\"places\":[", compared ? "true" : "false");
    for (size_t i = 0; i < places.size(); ++i) {
      std::fprintf(out_, "%s{%s,\"same\":%s,\"kept\":%s}", i ? "," : "",
                   fields(places[i].where).c_str(), places[i].same ? "true" : "false",
                   places[i].kept ? "true" : "false");
    }
    std::fputs("]}\n", out_);
  }
  void pair(const Where& first, uint32_t held_first, uint32_t members_first, const Where& second,
            uint32_t held_second, uint32_t members_second) override {
    std::fprintf(out_,
                 "{\"type\":\"pair\",\"first\":{%s,\"held\":%" PRIu32 ",\"members\":%" PRIu32
                 "},\"second\":{%s,\"held\":%" PRIu32 ",\"members\":%" PRIu32 "}}\n",
                 fields(first).c_str(), held_first, members_first, fields(second).c_str(),
                 held_second, members_second);
  }
  void covered(const Where& archive, uint32_t members) override {
    std::fprintf(out_, "{\"type\":\"covered\",%s,\"members\":%" PRIu32 "}\n",
                 fields(archive).c_str(), members);
  }
  void incomplete(const Where& file, const char* warning) override {
    std::fprintf(out_, "{\"type\":\"incomplete\",%s,\"warning\":%s}\n", fields(file).c_str(),
                 json_string(warning).c_str());
  }
  void total(const DuplicateSummary& summary) override {
    std::fprintf(out_,
                 "{\"type\":\"total\",\"places\":%" PRIu64 ",\"groups\":%" PRIu64
                 ",\"bytes\":%" PRIu64 ",\"compared\":%" PRIu64 "}\n",
                 summary.places, summary.fingerprints, summary.bytes, summary.compared);
  }
  void stopped() override { std::fputs("{\"type\":\"stopped\"}\n", out_); }

 private:
  static std::string fields(const Where& where) {
    std::string fields = json_name("dos", where.dos) + "," + json_name("host", where.host);
    if (where.member) fields += "," + json_name("member", where.member);
    if (where.path) fields += "," + json_name("path", where.path);
    return fields;
  }
  std::FILE* out_;
};

// The removal script's head: what it does, and the function each file to
// remove is handed to: the real path of its folder, its name there, its name
// as the report shows it, how it was found when the report read it, the
// kept copy it must equal ('' for an archive), then each file holding a kept
// place it relies on with how that was found when read.
constexpr char kScriptHead[] =
    "#!/bin/sh\n"
    "# Removes the copies a duplicate report (qatsm -D) lets go: each file of a\n"
    "# group but its kept one whose bytes were compared with the kept one's, and\n"
    "# the covered archives. As it stands it names them; with --remove it removes\n"
    "# each one that is still the file the report read: its folder reached with\n"
    "# no link on the way, the same device, inode, size, modification and change\n"
    "# times, each file holding what it keeps of it still the file read, and for\n"
    "# a copy the bytes of its kept copy. A file that fails a check is left and\n"
    "# named. Exit 1 when one was left.\n"
    "remove=\n"
    "[ \"${1-}\" = --remove ] && remove=yes\n"
    "status=0\n"
    "left() {\n"
    "  printf 'left, %s: %s\\n' \"$1\" \"$2\"\n"
    "  status=1\n"
    "}\n"
    "stamp() {\n"
    "  stat -c '%d %i %s %.9Y %.9Z' -- \"$1\" 2>/dev/null\n"
    "}\n"
    "go() {\n"
    "  if ! cd -P \"$1\" 2>/dev/null || [ \"$(pwd -P)\" != \"$1\" ]; then\n"
    "    left 'its folder is not the one read' \"$3\"\n"
    "    return\n"
    "  fi\n"
    "  if [ ! -f \"./$2\" ] || [ -L \"./$2\" ] || [ \"$(stamp \"./$2\")\" != \"$4\" ]; then\n"
    "    left 'changed since it was read' \"$3\"\n"
    "    return\n"
    "  fi\n"
    "  name=$2 shown=$3 same=$5\n"
    "  shift 5\n"
    "  while [ $# -gt 0 ]; do\n"
    "    if [ \"$(stamp \"$1\")\" != \"$2\" ]; then\n"
    "      left 'a file holding its kept copy changed since it was read' \"$shown\"\n"
    "      return\n"
    "    fi\n"
    "    shift 2\n"
    "  done\n"
    "  if [ -n \"$same\" ] && ! cmp -s -- \"$same\" \"./$name\"; then\n"
    "    left 'not the bytes of its kept copy' \"$shown\"\n"
    "  elif [ -z \"$remove\" ]; then\n"
    "    printf 'would remove: %s\\n' \"$shown\"\n"
    "  elif rm -f -- \"./$name\"; then\n"
    "    printf 'removed: %s\\n' \"$shown\"\n"
    "  else\n"
    "    left 'not removed' \"$shown\"\n"
    "  fi\n"
    "}\n";

// A time as stat's %.9Y gives it: seconds since 1970 rounded down, then the
// nanoseconds, so that a change within the same second still tells.
std::string stat_time(int64_t ns) {
  constexpr int64_t kSecond = 1'000'000'000;
  const int64_t below = ns % kSecond < 0 ? 1 : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64, ns / kSecond - below,
                ns % kSecond + below * kSecond);
  return text;
}

// A file as stat -c '%d %i %s %.9Y %.9Z' gives it.
std::string stamp_text(const ContentKey& key) {
  return std::to_string(key.device) + " " + std::to_string(key.inode) + " " +
         std::to_string(key.size) + " " + stat_time(key.modified_ns) + " " +
         stat_time(key.changed_ns);
}

// A word sh reads as the text itself: in single quotes, each quote inside
// closed, escaped and opened again.
std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

void DuplicateReport::file_met(std::string_view file, std::string_view host_path,
                               std::optional<FileId> id, std::optional<ContentKey> key,
                               std::optional<ContentKey> looked) {
  // By device and inode alone: a file the walk did not open has no generation.
  met_before_ = id && !files_met_.insert(FileId{.device = id->device, .inode = id->inode}).second;
  met_file_.assign(file);
  met_host_.assign(host_path);
  met_key_read_ = key.has_value();
  met_key_ = key ? key : looked;
  run_open_ = false;
}

void DuplicateReport::open_run() {
  const uint32_t name = add_name(met_file_);
  runs_.push_back({static_cast<uint32_t>(places_.size()), name, add_name(met_host_), name, kNone,
                   false, met_key_, met_key_read_});
  run_open_ = true;
}

void DuplicateReport::take(const Fingerprint& print) {
  if (met_before_) return;
  ++walked_;
  if (print.size == 0 || too_many_) return;
  if (places_.size() >= UINT32_MAX - 1) {
    too_many_ = true;
    return;
  }
  if (!run_open_) open_run();
  // A member's name is followed by the path its archive stores ("" when not known).
  const uint32_t member = print.member.empty() ? kWholeFile : add_name(print.member);
  if (member != kWholeFile) add_name(print.stored_path);
  if (too_many_) return;
  runs_.back().archive = member != kWholeFile;
  const auto place = static_cast<uint32_t>(places_.size());
  places_.push_back({static_cast<uint64_t>(print.size), print.crc, member});
  unknown_.push_back(!print.crc_known);
  if (member != kWholeFile) note_member(place, print);
}

// Keeps what a member's bytes gave: their digest, read in process or of
// its unpacked file while that is there; a member whose header claims
// another CRC or size is damaged.
void DuplicateReport::note_member(uint32_t place, const Fingerprint& print) {
  FileRun& run = runs_.back();
  std::optional<MemberDigest> digest;
  if (print.digest) {
    digest = *print.digest;
  } else if (!print.unpacked.empty() && digest_of_) {
    digest = digest_of_(std::string(print.unpacked).c_str());
  }
  if (digest) {
    digest_places_.push_back(place);
    digests_.push_back(*digest);
  }
  const MemberClaim read{print.crc, static_cast<uint64_t>(print.size)};
  if (std::all_of(print.claims.begin(), print.claims.end(),
                  [&read](const MemberClaim& claim) { return claim == read; })) {
    return;
  }
  damaged_.push_back(place);
  damaged_warnings_.push_back("'" + std::string(print.member) + "' in '" +
                              std::string(name_at(run.name)) +
                              "' does not hold the bytes its header claims");
  if (run.reason == kNone) run.reason = add_name(damaged_warnings_.back());
}

const MemberDigest* DuplicateReport::digest_at(uint32_t place) const {
  const auto at = std::lower_bound(digest_places_.begin(), digest_places_.end(), place);
  if (at == digest_places_.end() || *at != place) return nullptr;
  return &digests_[static_cast<size_t>(at - digest_places_.begin())];
}

// A member not checked is named by the warning the walk gave for it.
void DuplicateReport::not_checked(std::string_view file, std::string_view member,
                                  std::string_view why) {
  if (member.empty()) return;
  read_in_part("'" + std::string(member) + "' in '" + std::string(file) + "' not checked (" +
               std::string(why) + ")");
}

void DuplicateReport::read_in_part(std::string_view reason) {
  if (met_before_ || too_many_) return;
  if (!run_open_) open_run();
  if (runs_.back().reason == kNone) runs_.back().reason = add_name(reason);
}

uint32_t DuplicateReport::add_name(std::string_view name) {
  if (names_.size() + name.size() + 1 >= UINT32_MAX) {
    too_many_ = true;
    return 0;
  }
  const auto offset = static_cast<uint32_t>(names_.size());
  names_.insert(names_.end(), name.begin(), name.end());
  names_.push_back('\0');
  return offset;
}

size_t DuplicateReport::run_of(uint32_t place) const {
  if (whole_archive(place)) return whole_runs_[place - walk_end()];
  const auto after =
      std::upper_bound(runs_.begin(), runs_.end(), place,
                       [](uint32_t p, const FileRun& run) { return p < run.first_place; });
  return static_cast<size_t>(after - runs_.begin()) - 1;
}

uint32_t DuplicateReport::places_in(size_t run) const {
  const uint32_t end = run + 1 < runs_.size() ? runs_[run + 1].first_place : walk_end();
  return end - runs_[run].first_place;
}

// Files whose DOS paths are alike (names that differ only by case) are shown
// by their host paths, control characters written as the walk writes them.
void DuplicateReport::name_twins() {
  std::vector<uint32_t> by_name(runs_.size());
  for (uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::sort(by_name.begin(), by_name.end(), [this](uint32_t a, uint32_t b) {
    return std::strcmp(name_at(runs_[a].name), name_at(runs_[b].name)) < 0;
  });
  for (size_t i = 1; i < by_name.size(); ++i) {
    FileRun& before = runs_[by_name[i - 1]];
    FileRun& run = runs_[by_name[i]];
    if (std::strcmp(name_at(before.name), name_at(run.name)) != 0) continue;
    for (FileRun* twin : {&before, &run}) twin->shown = add_name(line_safe(name_at(twin->host)));
  }
}

// The places in the order of their fingerprints, each fingerprint's in walk
// order.
std::vector<uint32_t> DuplicateReport::by_fingerprint() const {
  std::vector<uint32_t> order;
  order.reserve(places_.size());
  for (size_t run = 0; run < runs_.size(); ++run) {
    if (run < copies_.size() && copies_[run]) continue;
    const uint32_t first = runs_[run].first_place;
    for (uint32_t place = first; place < first + places_in(run); ++place) {
      if (!unknown_[place]) order.push_back(place);
    }
  }
  for (uint32_t place = walk_end(); place < places_.size(); ++place) order.push_back(place);
  std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
    const Place& pa = places_[a];
    const Place& pb = places_[b];
    return std::tie(pa.crc, pa.size, a) < std::tie(pb.crc, pb.size, b);
  });
  return order;
}

// The runs of places of one fingerprint in `order` that hold two or more, in
// the order of their first places: the candidates.
std::vector<DuplicateReport::Group> DuplicateReport::groups_in(
    const std::vector<uint32_t>& order) const {
  std::vector<Group> groups;
  for (uint32_t first = 0, end; first < order.size(); first = end) {
    const Place& print = places_[order[first]];
    for (end = first + 1; end < order.size() && places_[order[end]].crc == print.crc &&
                          places_[order[end]].size == print.size;
         ++end) {
    }
    if (end - first >= 2) groups.push_back({first, end - first, order[first], false});
  }
  std::sort(groups.begin(), groups.end(),
            [&order](const Group& a, const Group& b) { return order[a.first] < order[b.first]; });
  return groups;
}

std::vector<LookupEntry> DuplicateReport::repeated() const {
  const std::vector<uint32_t> order = by_fingerprint();
  std::vector<LookupEntry> entries;
  for (const Group& group : groups_in(order)) {
    const Place& print = places_[order[group.first]];
    entries.push_back({print.crc, dup_record_size(print.size), {}});
  }
  return entries;
}

// Parts a candidate by content: its plain files, compared byte for byte,
// fall into sets of equal bytes; each member read joins the first set whose
// SHA-256 is its own (a set of plain files is hashed when a member is
// compared with it), or a set of its own; members read from headers, and
// files that cannot be read again, join the first set on their CRC alone.
// The sets of two or more places become groups; equal_ marks the places
// compared equal to another, standing_ what each place is known by.
void DuplicateReport::split_by_bytes(const Group& candidate, const SameBytes& same_bytes,
                                     const DigestOf& digest_of) {
  struct Set {
    std::vector<uint32_t> places;
    std::optional<MemberDigest> digest;
    bool hashed = false;
  };
  std::vector<Set> sets;
  std::vector<uint32_t> by_crc, read_members;
  for (uint32_t i = candidate.first; i < candidate.first + candidate.count; ++i) {
    const uint32_t place = order_[i];
    if (places_[place].member != kWholeFile) {
      (digest_at(place) ? read_members : by_crc).push_back(place);
      continue;
    }
    if (!same_bytes) {
      by_crc.push_back(place);
      continue;
    }
    bool placed = false;
    for (Set& set : sets) {
      const std::optional<bool> same = same_content(set.places.front(), place, same_bytes);
      if (same == false) continue;
      if (same) {
        set.places.push_back(place);
        equal_[set.places.front()] = equal_[place] = true;
      } else {
        by_crc.push_back(place);
      }
      placed = true;
      break;
    }
    if (!placed) sets.push_back({{place}});
  }
  for (const Set& set : sets) {
    for (const uint32_t place : set.places) standing_[place] = kPlainRead;
  }
  const auto damaged = [this](uint32_t place) {
    return std::binary_search(damaged_.begin(), damaged_.end(), place);
  };
  for (const uint32_t member : read_members) {
    const MemberDigest& digest = *digest_at(member);
    standing_[member] = damaged(member) ? kDamaged : kMemberRead;
    const auto home = std::find_if(sets.begin(), sets.end(), [&](Set& set) {
      if (!set.hashed) {
        set.hashed = true;
        const char* host = name_at(runs_[run_of(set.places.front())].host);
        if (digest_of) set.digest = digest_of(host);
      }
      return set.digest == digest;
    });
    if (home == sets.end()) {
      sets.push_back({{member}, digest, true});
      continue;
    }
    equal_[home->places.front()] = equal_[member] = true;
    home->places.push_back(member);
  }
  for (const uint32_t place : by_crc) standing_[place] = damaged(place) ? kDamaged : kClaimed;
  if (sets.empty()) sets.emplace_back();
  sets.front().places.insert(sets.front().places.end(), by_crc.begin(), by_crc.end());
  uint32_t at = candidate.first;
  for (Set& set : sets) {
    std::vector<uint32_t>& places = set.places;
    std::sort(places.begin(), places.end());
    if (places.size() >= 2) {
      const bool compared =
          std::all_of(places.begin(), places.end(), [&](uint32_t p) { return equal_[p]; });
      groups_.push_back({at, static_cast<uint32_t>(places.size()), places.front(), compared});
    }
    for (const uint32_t place : places) order_[at++] = place;
  }
}

// Whether two plain places hold the same bytes: as read_alike found them
// when it read both, else compared now.
std::optional<bool> DuplicateReport::same_content(uint32_t a, uint32_t b,
                                                  const SameBytes& same_bytes) const {
  const auto content_a = contents_.find(a);
  const auto content_b = contents_.find(b);
  if (content_a != contents_.end() && content_b != contents_.end()) {
    return content_a->second == content_b->second;
  }
  return same_bytes(name_at(runs_[run_of(a)].host), name_at(runs_[run_of(b)].host));
}

// A place ranks before another when it lies in a file read whole rather
// than one read in part, then in the area to keep, then in walk order.
std::tuple<bool, bool, uint32_t> DuplicateReport::keep_rank(uint32_t place,
                                                            std::string_view keep_area) const {
  const FileRun& run = runs_[run_of(place)];
  const bool in_area =
      !keep_area.empty() && std::string_view(name_at(run.name)).starts_with(keep_area);
  return std::tuple(run.reason != kNone, !in_area, place);
}

// Each group keeps its first place by standing, then by rank.
void DuplicateReport::choose_kept(std::string_view keep_area) {
  for (Group& group : groups_) {
    const auto places = std::span(order_).subspan(group.first, group.count);
    const auto rank = [&](uint32_t place) {
      return std::tuple(standing_[place], keep_rank(place, keep_area));
    };
    for (const uint32_t place : places) {
      if (rank(place) < rank(group.kept)) group.kept = place;
    }
  }
}

// The reads of the files of runs, each of `length` bytes.
std::vector<FileRead> DuplicateReport::reads_of(const std::vector<uint32_t>& runs,
                                                uint64_t length) const {
  std::vector<FileRead> reads;
  reads.reserve(runs.size());
  for (const uint32_t run : runs) {
    reads.push_back({name_at(runs_[run].host), length, runs_[run].met_as(), std::nullopt});
  }
  return reads;
}

// The size of each archive met, by run (0 where it cannot be looked at).
std::vector<uint64_t> DuplicateReport::archive_sizes(const ReadFiles& read_files) {
  std::vector<uint32_t> archives;
  for (uint32_t run = 0; run < runs_.size(); ++run) {
    if (runs_[run].archive) archives.push_back(run);
  }
  std::vector<FileRead> looks = reads_of(archives, 0);
  read_files(looks);
  std::vector<uint64_t> sizes(runs_.size());
  size_t next = 0;
  for (size_t run = 0; run < runs_.size(); ++run) {
    if (!runs_[run].archive) continue;
    const FileRead& look = looks[next++];
    if (look.got) sizes[run] = look.got->size;
  }
  return sizes;
}

// Reads the first kHeadLength bytes of each place (plain files longer than
// that) and gives those whose head has the CRC and size of another's, each
// with the CRC of its head.
std::vector<std::pair<uint32_t, uint32_t>> DuplicateReport::heads_alike(
    const std::vector<uint32_t>& places, const ReadFiles& read_files,
    std::vector<std::string>& unread) {
  std::vector<uint32_t> runs;
  for (const uint32_t place : places) runs.push_back(run_of(place));
  std::vector<FileRead> heads = reads_of(runs, kHeadLength);
  read_files(heads);
  std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> keys;  // print_key of the head, place, CRC
  for (size_t i = 0; i < places.size(); ++i) {
    const std::optional<WholeFile>& head = heads[i].got;
    if (head && head->size == places_[places[i]].size) {
      keys.push_back({print_key({head->size, head->crc, kWholeFile}), places[i], head->crc});
    } else {
      note_unread(places[i], unread);
    }
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::pair<uint32_t, uint32_t>> alike;
  const auto key = [&keys](size_t i) { return std::get<0>(keys[i]); };
  for (size_t i = 0; i < keys.size(); ++i) {
    const bool twin =
        (i > 0 && key(i - 1) == key(i)) || (i + 1 < keys.size() && key(i + 1) == key(i));
    if (twin) alike.push_back({std::get<1>(keys[i]), std::get<2>(keys[i])});
  }
  return alike;
}

// Reads each place (a plain file, with the CRC of its head when that was
// read, else 0) whole for its CRC, those of a size and head together,
// noting which hold the same bytes; `read` holds the sizes of the places
// whose CRC is known (sorted): a file of such a size is read to its end
// even when it holds no copy of another, for it may hold a member's bytes.
// Those that cannot be read are named in `unread`.
void DuplicateReport::read_alike(std::vector<std::pair<uint32_t, uint32_t>> places,
                                 const std::vector<uint64_t>& read, const ReadAlike& read_alike,
                                 std::vector<std::string>& unread) {
  const auto batch_key = [this](const std::pair<uint32_t, uint32_t>& place) {
    return std::pair(places_[place.first].size, place.second);
  };
  std::sort(places.begin(), places.end(), [&](const auto& a, const auto& b) {
    return std::tuple(batch_key(a), a.first) < std::tuple(batch_key(b), b.first);
  });
  std::vector<LockstepFile> files;
  files.reserve(places.size());
  for (const auto& [place, head] : places) {
    const FileRun& run = runs_[run_of(place)];
    files.push_back({name_at(run.host), run.met_as()});
  }
  std::vector<AlikeFiles> batches;
  // Content numbers count within a batch, each below its length: the index
  // of its first file sets them apart from another batch's.
  std::vector<uint32_t> batch_first(places.size());
  for (size_t first = 0, end; first < places.size(); first = end) {
    for (end = first; end < places.size() && batch_key(places[end]) == batch_key(places[first]);
         ++end) {
      batch_first[end] = static_cast<uint32_t>(first);
    }
    const uint64_t size = places_[places[first].first].size;
    batches.push_back(
        {size, count_of(read, size) > 0, std::span(files).subspan(first, end - first)});
  }
  read_alike(batches);
  for (size_t i = 0; i < places.size(); ++i) {
    const uint32_t place = places[i].first;
    if (files[i].crc) {
      // A file the walk read keeps the key of that read.
      FileRun& run = runs_[run_of(place)];
      if (!run.read_as() && files[i].key) {
        run.key = files[i].key;
        run.key_read = true;
      }
      places_[place].crc = *files[i].crc;
      unknown_[place] = false;
      contents_[place] = batch_first[i] + files[i].content;
    } else if (files[i].failed) {
      note_unread(place, unread);
    }
  }
}

// A file that cannot be read now (gone or changed since the walk) is named,
// and stays out of the groups; after a stop it is named nowhere.
void DuplicateReport::note_unread(uint32_t place, std::vector<std::string>& unread) {
  FileRun& run = runs_[run_of(place)];
  if (stopped_ || run.reason != kNone) return;
  unread.push_back("Can't read '" + std::string(name_at(run.name)) + "'");
  run.reason = add_name(unread.back());
}

std::vector<std::string> DuplicateReport::weigh_files(const ReadFiles& read_all,
                                                      const ReadAlike& read_all_alike) {
  const ReadFiles read_files = [&](std::span<FileRead> reads) {
    if (!stopped_) read_all(reads);
  };
  const ReadAlike read_files_alike = [&](std::span<AlikeFiles> batches) {
    if (!stopped_) read_all_alike(batches);
  };
  const std::vector<uint64_t> archives = archive_sizes(read_files);
  std::vector<uint64_t> sizes;  // of the places walked and the archives
  std::vector<uint64_t> read;   // of those but the plain files left without a CRC
  sizes.reserve(places_.size() + archives.size());
  for (uint32_t place = 0; place < places_.size(); ++place) {
    sizes.push_back(places_[place].size);
    if (!unknown_[place]) read.push_back(places_[place].size);
  }
  for (const uint64_t size : archives) {
    if (size == 0) continue;
    sizes.push_back(size);
    read.push_back(size);
  }
  std::sort(sizes.begin(), sizes.end());
  std::sort(read.begin(), read.end());
  // A file whose size only such files share is read whole once its head
  // matches another's: a copy of a member or an archive it can be only by
  // its CRC.
  std::vector<std::pair<uint32_t, uint32_t>> whole;  // place, head CRC (0: not read)
  std::vector<uint32_t> heads;
  for (uint32_t place = 0; place < unknown_.size(); ++place) {
    const uint64_t size = places_[place].size;
    if (!unknown_[place] || count_of(sizes, size) < 2) continue;
    if (size > kHeadLength && count_of(read, size) == 0) {
      heads.push_back(place);
    } else {
      whole.push_back({place, 0});
    }
  }
  std::vector<std::string> unread;
  if (!heads.empty()) {
    const std::vector<std::pair<uint32_t, uint32_t>> alike = heads_alike(heads, read_files, unread);
    whole.insert(whole.end(), alike.begin(), alike.end());
  }
  read_alike(std::move(whole), read, read_files_alike, unread);
  take_whole_archives(archives, sizes, read_files);
  return unread;
}

// Each archive another place (or archive) shares its size with becomes a
// place of its own, as a whole file.
void DuplicateReport::take_whole_archives(const std::vector<uint64_t>& archives,
                                          const std::vector<uint64_t>& sizes,
                                          const ReadFiles& read_files) {
  std::vector<uint32_t> shared;
  for (uint32_t run = 0; run < archives.size(); ++run) {
    if (archives[run] == 0 || count_of(sizes, archives[run]) < 2) continue;
    shared.push_back(run);
  }
  std::vector<FileRead> reads = reads_of(shared, UINT64_MAX);
  read_files(reads);
  for (size_t i = 0; i < shared.size() && !too_many_; ++i) {
    const std::optional<WholeFile>& read = reads[i].got;
    if (!read || read->size != archives[shared[i]]) continue;  // changed or gone since
    if (places_.size() >= UINT32_MAX - 1) {
      too_many_ = true;
      break;
    }
    places_.push_back({read->size, read->crc, kWholeFile});
    whole_runs_.push_back(shared[i]);
  }
}

// An archive byte for byte alike another met on disk is a copy of the one
// that ranks first: its members count in that one alone.
void DuplicateReport::mark_copies(const SameBytes& same_bytes, std::string_view keep_area) {
  copies_.assign(runs_.size(), false);
  std::vector<uint32_t> wholes;
  for (uint32_t place = walk_end(); place < places_.size(); ++place) wholes.push_back(place);
  const auto print = [this](uint32_t p) { return std::pair(places_[p].crc, places_[p].size); };
  std::sort(wholes.begin(), wholes.end(), [&](uint32_t a, uint32_t b) {
    return std::tuple(print(a), keep_rank(a, keep_area)) <
           std::tuple(print(b), keep_rank(b, keep_area));
  });
  for (size_t first = 0, i = 1; i < wholes.size(); ++i) {
    if (print(wholes[i]) != print(wholes[first])) {
      first = i;
      continue;
    }
    const char* kept = name_at(runs_[run_of(wholes[first])].host);
    const char* copy = name_at(runs_[run_of(wholes[i])].host);
    if (!same_bytes || same_bytes(kept, copy) == true) copies_[run_of(wholes[i])] = true;
  }
}

void DuplicateReport::plan(const SameBytes& same_bytes, const DigestOf& digest_of,
                           std::string_view keep_area) {
  std::string area = to_upper(keep_area);
  if (!area.empty() && area.back() != '\\') area += '\\';
  name_twins();
  mark_copies(same_bytes, area);
  order_ = by_fingerprint();
  equal_.assign(places_.size(), false);
  standing_.assign(places_.size(), kClaimed);
  groups_.clear();
  for (const Group& candidate : groups_in(order_)) {
    split_by_bytes(candidate, same_bytes, digest_of);
  }
  // The groups whose extra copies take most come first; those alike in
  // order of their first places.
  const auto extra = [this](const Group& group) {
    return places_[order_[group.first]].size * (group.count - 1);
  };
  std::sort(groups_.begin(), groups_.end(), [&](const Group& a, const Group& b) {
    return std::pair(extra(b), order_[a.first]) < std::pair(extra(a), order_[b.first]);
  });
  choose_kept(area);
}

DuplicateReport::Where DuplicateReport::where(size_t run, uint32_t member) const {
  const FileRun& file = runs_[run];
  if (member == kWholeFile) {
    return {name_at(file.shown), name_at(file.name), name_at(file.host), nullptr, nullptr};
  }
  const char* name = name_at(member);
  const char* stored = name + std::strlen(name) + 1;
  return {name_at(file.shown), name_at(file.name), name_at(file.host), name,
          *stored == '\0' ? nullptr : stored};
}

DuplicateSummary DuplicateReport::write(std::FILE* out, std::span<const LookupEntry> dated,
                                        const ShownLines& shown) const {
  TextLines text(out);
  JsonLines json(out);
  ReportLines& lines =
      shown.format == ReportFormat::kJsonLines ? static_cast<ReportLines&>(json) : text;
  std::vector<LookupEntry> dates(dated.begin(), dated.end());
  const auto key = [](const LookupEntry& e) { return std::pair(e.crc, e.size); };
  std::sort(dates.begin(), dates.end(),
            [&](const LookupEntry& a, const LookupEntry& b) { return key(a) < key(b); });
  DuplicateSummary summary;
  summary.places = walked_;
  summary.stopped = stopped_;
  std::vector<ReportLines::Member> members;
  for (const Group& group : groups_) {
    const Place& print = places_[order_[group.first]];
    ++summary.fingerprints;
    summary.bytes += print.size * (group.count - 1);
    if (group.compared) ++summary.compared;
    if (print.size < shown.min_size) continue;
    char month[16] = "";
    const LookupEntry wanted{print.crc, dup_record_size(print.size), {}};
    const auto date = std::lower_bound(
        dates.begin(), dates.end(), wanted,
        [&](const LookupEntry& a, const LookupEntry& b) { return key(a) < key(b); });
    if (date != dates.end() && key(*date) == key(wanted) && date->date) {
      std::snprintf(month, sizeof month, "%04d-%02d", 1980 + (*date->date >> 9),
                    (*date->date >> 5) & 0x0F);
    }
    members.clear();
    for (uint32_t i = group.first; i < group.first + group.count; ++i) {
      const uint32_t place = order_[i];
      members.push_back(
          {where(run_of(place), places_[place].member), equal_[place], place == group.kept});
    }
    lines.group(print.crc, print.size, month, group.compared, members);
  }
  write_pairs(lines, shown);
  const std::vector<bool> covered = covered_runs();
  for (size_t run = 0; run < runs_.size(); ++run) {
    if (covered[run]) lines.covered(where(run, kWholeFile), places_in(run));
  }
  for (size_t run = 0; run < runs_.size(); ++run) {
    if (runs_[run].reason != kNone) {
      lines.incomplete(where(run, kWholeFile), name_at(runs_[run].reason));
    }
  }
  lines.total(summary);
  if (stopped_) lines.stopped();
  return summary;
}

void DuplicateReport::write_pairs(ReportLines& lines, const ShownLines& shown) const {
  const std::vector<uint32_t>& order = order_;
  std::vector<PairCount> pairs;
  size_t merged = 0;  // the pairs' count when they were last merged
  std::vector<std::pair<uint32_t, uint32_t>> archives;  // run, members in the group
  for (const Group& group : groups_) {
    archives.clear();
    for (uint32_t i = group.first; i < group.first + group.count; ++i) {
      if (places_[order[i]].member == kWholeFile) continue;
      const auto run = static_cast<uint32_t>(run_of(order[i]));
      if (!archives.empty() && archives.back().first == run) {
        ++archives.back().second;
      } else {
        archives.push_back({run, 1});
      }
    }
    if (archives.size() < 2 || archives.size() > kMaxPairedArchives) continue;
    for (size_t a = 0; a < archives.size(); ++a) {
      for (size_t b = a + 1; b < archives.size(); ++b) {
        pairs.push_back(
            {archives[a].first, archives[b].first, archives[a].second, archives[b].second});
      }
    }
    // Merged as they grow, they take little more than the pairs reported.
    if (pairs.size() > 2 * merged + 65536) {
      merge_pairs(pairs);
      merged = pairs.size();
    }
  }
  merge_pairs(pairs);
  for (const PairCount& pair : pairs) {
    const uint32_t of_first = places_in(pair.first_run), of_second = places_in(pair.second_run);
    const bool enough =
        std::min(pair.in_first, pair.in_second) >= shown.min_shared &&
        std::max(uint64_t{100} * pair.in_first / of_first,
                 uint64_t{100} * pair.in_second / of_second) >= shown.min_share_percent;
    if (!enough) continue;
    lines.pair(where(pair.first_run, kWholeFile), pair.in_first, of_first,
               where(pair.second_run, kWholeFile), pair.in_second, of_second);
  }
}

// An archive can go when it was read whole and every member was compared
// equal to its group's kept place, which lies outside it and was read: each
// group keeps one place, so that whatever covered archives go, every
// content stays.
std::vector<bool> DuplicateReport::covered_runs() const {
  std::vector<uint32_t> held(runs_.size());  // members held by a kept place
  std::vector<bool> keeps(runs_.size());     // holds a kept place
  for (const Group& group : groups_) {
    keeps[run_of(group.kept)] = true;
    if (!equal_[group.kept]) continue;
    for (uint32_t i = group.first; i < group.first + group.count; ++i) {
      const uint32_t place = order_[i];
      if (!whole_archive(place) && equal_[place] && standing_[place] == kMemberRead) {
        ++held[run_of(place)];
      }
    }
  }
  std::vector<bool> covered(runs_.size());
  for (size_t run = 0; run < runs_.size(); ++run) {
    const FileRun& file = runs_[run];
    covered[run] = file.archive && file.reason == kNone && !keeps[run] &&
                   held[run] == places_in(run) && holds_its_nested_archives(run);
  }
  return covered;
}

// Whether each archive nested in a file's archive, whose members are
// places of it (their paths inside after the nested archive's and a
// colon), is a place of it too: an archive unpacked to be read (-U) is none,
// and its own bytes are content the file holds.
bool DuplicateReport::holds_its_nested_archives(size_t run) const {
  std::unordered_set<std::string_view> paths, nested;
  const uint32_t first = runs_[run].first_place;
  for (uint32_t place = first; place < first + places_in(run); ++place) {
    const char* name = name_at(places_[place].member);
    const std::string_view path(name + std::strlen(name) + 1);
    paths.insert(path);
    if (const size_t colon = path.rfind(':'); colon != std::string_view::npos) {
      nested.insert(path.substr(0, colon));
    }
  }
  return std::all_of(nested.begin(), nested.end(),
                     [&paths](std::string_view archive) { return paths.contains(archive); });
}

// Whether a plain file (or an archive as a whole file) goes as a copy of
// its group's kept place: both plain files, compared equal.
bool DuplicateReport::goes_whole(uint32_t place, const Group& group) const {
  return place != group.kept && places_[place].member == kWholeFile && equal_[place] &&
         equal_[group.kept] && standing_[group.kept] == kPlainRead;
}

std::string DuplicateReport::removal_script(const RealPath& real_path) const {
  const std::vector<bool> covered = covered_runs();
  std::vector<bool> keeps(runs_.size());
  std::vector<uint32_t> copy_of(runs_.size(), kNone);  // the kept copy a copy equals
  // The files holding the kept places a file that goes relies on: a copy's
  // kept copy, or the kept places of a covered archive's members.
  std::vector<std::vector<uint32_t>> holders(runs_.size());
  for (const Group& group : groups_) {
    const auto kept = static_cast<uint32_t>(run_of(group.kept));
    keeps[kept] = true;
    for (uint32_t i = group.first; i < group.first + group.count; ++i) {
      const uint32_t place = order_[i];
      const size_t run = run_of(place);
      if (goes_whole(place, group)) copy_of[run] = kept;
      if (goes_whole(place, group) || (covered[run] && !whole_archive(place))) {
        holders[run].push_back(kept);
      }
    }
  }
  // A file's host path with its folder's real path.
  const auto real_host = [&](size_t run) -> std::optional<std::string> {
    const std::string host = name_at(runs_[run].host);
    const size_t slash = host.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::optional<std::string> folder = real_path(host.substr(0, std::max<size_t>(slash, 1)));
    if (!folder) return std::nullopt;
    return (folder->ends_with('/') ? *folder : *folder + "/") + host.substr(slash + 1);
  };
  const auto stamp_word = [&](size_t run) { return shell_quoted(stamp_text(*runs_[run].read_as())); };
  std::string script = kScriptHead;
  if (stopped_) {
    return script +
           "# The walk was stopped before its end: a plan made on part of the area\n"
           "# removes nothing.\nexit 1\n";
  }
  for (size_t run = 0; run < runs_.size(); ++run) {
    if (keeps[run] || (!covered[run] && copy_of[run] == kNone)) continue;
    const std::optional<std::string> path = real_host(run);
    const char* left_out = !runs_[run].read_as() ? "no read stamped it"
                           : !path             ? "its folder cannot be looked at"
                                               : nullptr;
    std::vector<uint32_t>& held_by = holders[run];
    std::sort(held_by.begin(), held_by.end());
    held_by.erase(std::unique(held_by.begin(), held_by.end()), held_by.end());
    std::string relied, same = "''";
    for (const uint32_t holder : held_by) {
      const std::optional<std::string> held = real_host(holder);
      if (!held || !runs_[holder].read_as()) {
        if (!left_out) left_out = "its kept copy cannot be looked at";
        break;
      }
      relied.append(" ").append(shell_quoted(*held)).append(" ").append(stamp_word(holder));
      if (holder == copy_of[run]) same = shell_quoted(*held);
    }
    const char* shown = name_at(runs_[run].shown);
    if (left_out) {
      script.append("# left out, ").append(left_out).append(": ").append(shown) += '\n';
      continue;
    }
    const size_t slash = path->rfind('/');
    script.append("go ").append(shell_quoted(slash == 0 ? "/" : path->substr(0, slash)));
    script.append(" ").append(shell_quoted(path->substr(slash + 1)));
    script.append(" ").append(shell_quoted(shown)).append(" ").append(stamp_word(run));
    script.append(" ").append(same).append(relied) += '\n';
  }
  return script + "exit $status\n";
}

namespace {

// A folder's real path, every link on its way resolved.
std::optional<std::string> real_path(const std::string& host_dir) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(host_dir, error);
  if (error) return std::nullopt;
  return real.string();
}

// Loads the digest's provider (reads its configuration) once, here: each
// reader the walk starts for an archive inherits it rather than loading it
// again.
void load_digest() {
  uint8_t digest[EVP_MAX_MD_SIZE];
  (void)EVP_Digest("", 0, digest, nullptr, EVP_sha256(), nullptr);
}

// Reads files for their size and the CRC-32 of their first bytes (FileRead),
// through a buffer of its own; a head or a whole file the fingerprint cache
// (none: nullptr) knows, by the key the walk met it with, is not read, and
// what is read is noted in it.
class FileReader {
 public:
  FileReader(FileSystem& fs, FingerprintCache* cache)
      : fs_(fs), cache_(cache), block_(kCrcReadSize) {}

  std::optional<WholeFile> operator()(const FileRead& wanted) {
    const char* host = wanted.host;
    const uint64_t length = wanted.length;
    if (cache_ != nullptr && length > 0) {
      if (const std::optional<WholeFile> known = cached(wanted)) return known;
    }
    // No sharing recorded, as ByteComparer's.
    const std::unique_ptr<File> file = fs_.open_host(host, "rb", Share::watch_only);
    if (!file) return std::nullopt;
    const std::optional<FileStamp> stamp = file->stamp_at_open();
    const int64_t size = stamp ? stamp->size : file->size();
    WholeFile read{static_cast<uint64_t>(std::max<int64_t>(size, 0)), 0};
    // A file read whole is read to its end, so that one grown since counts
    // as changed.
    const bool whole = length >= read.size;
    const uint64_t want = whole ? read.size : length;
    uint64_t got_all = 0;
    for (bool end = false; !end && (whole || got_all < want);) {
      const uint64_t left = whole ? block_.size() : want - got_all;
      const ReadResult got =
          file->read(block_.data(), static_cast<size_t>(std::min<uint64_t>(block_.size(), left)));
      if (got.failed()) return std::nullopt;
      read.crc = crc32_update(read.crc, block_.data(), got.bytes());
      got_all += got.bytes();
      end = got.at_end();
    }
    if (got_all != want) return std::nullopt;
    if (cache_ != nullptr) note(*file, length, read);
    return read;
  }

 private:
  static_assert(DuplicateReport::kHeadLength == kCachedHeadLength);

  std::optional<WholeFile> cached(const FileRead& wanted) {
    const std::optional<ContentKey> key = cache_key(fs_, wanted.host, wanted.met_as);
    if (!key) return std::nullopt;
    const std::optional<CachedPrint> known = cache_->find(*key);
    const auto size = static_cast<uint64_t>(key->size);
    const uint64_t length = wanted.length;
    if (!known) return std::nullopt;
    if (length >= size && known->has(CachedPrint::kCrc)) return WholeFile{size, known->crc};
    if (length == kCachedHeadLength && size > length && known->has(CachedPrint::kHeadCrc)) {
      return WholeFile{size, known->head_crc};
    }
    return std::nullopt;
  }

  void note(File& file, uint64_t length, const WholeFile& read) {
    const std::optional<ContentKey> key = file.key_at_open();
    if (!key) return;
    CachedPrint print;
    if (length >= read.size) {
      print.known = CachedPrint::kCrc;
      print.crc = read.crc;
    } else if (length == kCachedHeadLength) {
      print.known = CachedPrint::kHeadCrc;
      print.head_crc = read.crc;
    }
    cache_->note(*key, print);
  }

  FileSystem& fs_;
  FingerprintCache* cache_;
  std::vector<uint8_t> block_;
};

// Runs jobs 0 to n - 1 on `threads` threads, the calling one among them.
// Each thread first makes its worker, make_worker(still_going); a helper
// whose worker cannot be made (a memory limit) runs none. The calling thread
// asks `going` before each job it starts, and its still_going is `going`:
// once that says no, no thread starts another job, and the helpers'
// still_going says no too.
template <typename MakeWorker>
void side_by_side(int threads, size_t n, const std::function<bool()>& going,
                  const MakeWorker& make_worker) {
  std::atomic<size_t> next = 0;
  std::atomic<bool> stopped = false;
  const std::function<bool()> helpers_going = [&stopped] { return !stopped; };
  const auto run = [&](bool asks) {
    std::optional<decltype(make_worker(going))> worker;
    try {
      worker.emplace(make_worker(asks ? going : helpers_going));
    } catch (const std::bad_alloc&) {
      if (asks) throw;
      return;
    }
    for (size_t i; !stopped && (i = next++) < n;) {
      if (asks && !going()) {
        stopped = true;
        break;
      }
      (*worker)(i);
    }
  };
  std::vector<std::jthread> helpers;
  const size_t wanted = std::min(static_cast<size_t>(std::max(threads, 1)), n);
  for (size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(run, false);
    } catch (const std::system_error&) {
      break;  // the system refused a thread: the others work
    }
  }
  run(true);
}

// Makes a batch of reads on `threads` threads (side_by_side).
void read_side_by_side(FileSystem& fs, FingerprintCache* cache, int threads,
                       std::span<FileRead> reads, const std::function<bool()>& going) {
  side_by_side(threads, reads.size(), going, [&](const std::function<bool()>&) {
    return [&reads, read_file = FileReader(fs, cache)](size_t i) mutable {
      reads[i].got = read_file(reads[i]);
    };
  });
}

// Reads batches of files alike in size on `threads` threads (side_by_side).
void read_alike_side_by_side(FileSystem& fs, FingerprintCache* cache, int threads,
                             std::span<AlikeFiles> batches, const std::function<bool()>& going) {
  side_by_side(threads, batches.size(), going, [&](const std::function<bool()>& still_going) {
    return [&fs, cache, &batches, &still_going](size_t i) {
      read_in_lockstep(fs, batches[i].size, batches[i].files,
                       {.every_file = batches[i].every_file, .cache = cache}, still_going);
    };
  });
}

// The removal script's work file, beside it.
constexpr char kScriptWorkName[] = "$QRS####.TMP";

// Writes the plan's removal script to a host path (relative to the working
// folder) as a replacement: a failure or a power cut leaves the old script
// or the whole new one, never part of one to run. On the disk, with its
// folder, before it is said to be written. A work file a killed run left
// beside it goes first.
Status write_removal_script(const EngineContext& op, const DuplicateReport& report,
                            const std::string& path) {
  const std::string script = report.removal_script(real_path);
  std::error_code failed;
  const std::string target = std::filesystem::absolute(path, failed).string();
  if (failed) return report_failure(op.reporter, Status(Status::kCannotWrite, path, failed.value()));
  remove_abandoned_work_files(op.fs, target, kScriptWorkName);
  const std::unique_ptr<FileReplacement> next = op.fs.replace_file(target, kScriptWorkName);
  if (next->file() != nullptr &&
      commit_written(*next, next->file()->write(script.data(), script.size()) == script.size())) {
    return Status();
  }
  report_not_replaced(op.reporter, *next);
  return replacement_failure(*next);
}

}  // namespace

WalkResult report_duplicates(const EngineContext& op, const ArchiverCommands& commands,
                             std::string_view target, const DuplicateOptions& options,
                             std::FILE* out, DuplicateSummary* summary) {
  ProgressScope window(op.progress, " Reporting Duplicate Content ");
  const std::string text(target);
  WalkOptions walk = options.walk;
  walk.file_links = false;
  walk.defer_plain_crc = true;
  // Sharing modes keep QAT's runs apart where one writes; the report writes
  // nothing in the area, and its walk's one-snapshot read names a file that
  // changed while it was read, so it records none and meets none.
  walk.record_sharing = false;
  walk.read_members = true;
  walk.member_digests = true;
  log_walk_start(op, "Reporting duplicate content of '" + text + "'", walk);
  std::optional<DupPaths> database;
  if (options.with_dates) {
    Status missing;
    database = existing_database(op, &missing);
    if (!database) return missing;
  }
  ByteComparer same_bytes(op.fs);
  load_digest();
  // What earlier runs read of the area: the files it knows are not read.
  // The walk tells it which files are still there.
  const std::unique_ptr<FingerprintCache> cache = open_fingerprint_cache(op);
  walk.cache = cache.get();
  // Files a member was unpacked to are digested during the walk, never
  // through the cache.
  DuplicateReport report([&op](const char* host) { return file_digest(op.fs, host, nullptr); });
  long files = 0;
  const WalkResult walked = walk_fingerprints(op, commands, text, walk, report, &files);
  if (report.failed()) {
    op.reporter.report(kError, "Too many files and members to report on in '%s'", text.c_str());
    return Status(Status::kNoMemory, text);
  }
  if (walked.status.code() == Status::kCannotOpen) return walked;  // the list file
  if (files == 0) op.reporter.report(kWarning, "No file matches '%s'", text.c_str());
  // A stop now ends the reads and comparisons at once: a long one would
  // outlast a shutdown's grace, and the report still comes, saying so.
  const auto going = [&op, &report] {
    if (!report.cut_short() && stop_requested(op)) report.stopped();
    return !report.cut_short();
  };
  op.progress.print(" Reading the files whose size another place shares\n");
  const std::vector<std::string> unread = report.weigh_files(
      [&](std::span<FileRead> reads) {
        read_side_by_side(op.fs, cache.get(), op.settings.threads, reads, going);
      },
      [&](std::span<AlikeFiles> batches) {
        read_alike_side_by_side(op.fs, cache.get(), op.settings.threads, batches, going);
      });
  if (cache) save_fingerprint_cache(op, *cache);
  for (const std::string& warning : report.damaged()) {
    op.reporter.report(kWarning, "%s", warning.c_str());
  }
  for (const std::string& warning : unread) op.reporter.report(kWarning, "%s", warning.c_str());
  std::vector<LookupEntry> dated;
  IndexUse index = IndexUse::kIndexed;
  if (database) {
    dated = report.repeated();
    // A stop in the database's waits ends the run with the report so far,
    // undated, which says that it stopped.
    if (Status read = date_from_database(op, *database, dated, &index); !read.ok()) {
      if (going()) return read;
      dated.clear();
      index = IndexUse::kIndexed;
    }
  }
  op.progress.print(" Comparing the candidates byte for byte, choosing what to keep\n");
  report.plan(
      [&](const char* a, const char* b) -> std::optional<bool> {
        return going() ? same_bytes(a, b) : std::nullopt;
      },
      [&](const char* host) -> std::optional<MemberDigest> {
        return going() ? file_digest(op.fs, host, cache.get()) : std::nullopt;
      },
      options.keep_area);
  // A stop that came by now is said by the report and the script alike.
  (void)going();
  if (!options.script.empty()) {
    if (Status written = write_removal_script(op, report, options.script); !written.ok()) {
      return written;
    }
  }
  op.progress.clear();  // the report may share the terminal
  *summary = report.write(out, dated, options.shown);
  summary->index = index;
  if (!sync_output_stream(out)) {
    const int error = errno != 0 ? errno : EIO;
    op.reporter.report(kError, "Can't write the report on '%s' (%s)", text.c_str(),
                       std::strerror(error));
    return Status(Status::kCannotWrite, text, error);
  }
  summary->whole = !summary->stopped;
  op.reporter.log("      Places walked:  %llu, in more than one place:  %llu\n",
                  static_cast<unsigned long long>(summary->places),
                  static_cast<unsigned long long>(summary->fingerprints));
  if (walked.ok() && files == 0) return WalkOutcome::kNoMatch;
  if (walked.ok() && (!unread.empty() || !report.damaged().empty())) {
    return WalkOutcome::kIncomplete;
  }
  return walked;
}

}  // namespace qat
