#include "manager/dupdb/dup_report.h"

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
#include "platform/dos_path.h"
#include "platform/file_system.h"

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

// A name as a JSON string: quotes, backslashes and control characters
// escaped; a byte that is not part of UTF-8 as \u00XX of the byte.
std::string json_string(const char* text) {
  std::string json = "\"";
  for (const auto* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
    int follow = *c >= 0xF0 && *c < 0xF5   ? 3
                 : *c >= 0xE0 && *c < 0xF0 ? 2
                 : *c >= 0xC2 && *c < 0xE0 ? 1
                                           : 0;
    for (int i = 1; i <= follow; ++i) {
      if ((c[i] & 0xC0) != 0x80) follow = 0;
    }
    if (follow > 0) {
      json.append(reinterpret_cast<const char*>(c), follow + 1);
      c += follow;
    } else if (*c == '"' || *c == '\\') {
      json += '\\';
      json += static_cast<char>(*c);
    } else if (*c < 0x20 || *c >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", *c);
      json += escaped;
    } else {
      json += static_cast<char>(*c);
    }
  }
  return json + "\"";
}

// The reads of a list of files, each of `length` bytes.
std::vector<FileRead> reads_of(const std::vector<const char*>& hosts, uint64_t length) {
  std::vector<FileRead> reads;
  reads.reserve(hosts.size());
  for (const char* host : hosts) reads.push_back({host, length, std::nullopt});
  return reads;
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
  void stopped() override {
    std::fputs("stopped the run was stopped before its end: this report is partial\n", out_);
  }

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
    std::string fields =
        "\"dos\":" + json_string(where.dos) + ",\"host\":" + json_string(where.host);
    if (where.member) fields.append(",\"member\":").append(json_string(where.member));
    if (where.path) fields.append(",\"path\":").append(json_string(where.path));
    return fields;
  }
  std::FILE* out_;
};

// The removal script's head: what it does, and the function each file to
// remove is handed to with its size and time as the report found them.
constexpr char kScriptHead[] =
    "#!/bin/sh\n"
    "# Removes the copies a duplicate report (qatsm -D) lets go: each place of a\n"
    "# group but its kept one, and the covered archives. As it stands it names\n"
    "# them; with --remove it removes each file whose size and time are still\n"
    "# those the report found, and names the others. Exit 1 when one was left.\n"
    "remove=\n"
    "[ \"${1-}\" = --remove ] && remove=yes\n"
    "status=0\n"
    "go() {\n"
    "  if [ ! -f \"$1\" ] || [ -L \"$1\" ] || [ \"$(stat -c '%s %Y' -- \"$1\")\" != \"$2\" ]; "
    "then\n"
    "    printf 'changed, left: %s\\n' \"$1\"\n"
    "    status=1\n"
    "  elif [ -z \"$remove\" ]; then\n"
    "    printf 'would remove: %s\\n' \"$1\"\n"
    "  elif rm -f -- \"$1\"; then\n"
    "    printf 'removed: %s\\n' \"$1\"\n"
    "  else\n"
    "    status=1\n"
    "  fi\n"
    "}\n";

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
                               std::optional<FileId> id) {
  // By device and inode alone: a file the walk did not open has no generation.
  met_before_ = id && !files_met_.insert(FileId{.device = id->device, .inode = id->inode}).second;
  met_file_.assign(file);
  met_host_.assign(host_path);
  run_open_ = false;
}

void DuplicateReport::open_run() {
  const uint32_t name = add_name(met_file_);
  runs_.push_back(
      {static_cast<uint32_t>(places_.size()), name, add_name(met_host_), name, kNone, false});
  run_open_ = true;
}

void DuplicateReport::take(const Fingerprint& print) {
  // An upload's description is no content a sysop keeps twice.
  if (met_before_ || print.description) return;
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
  if (member == kWholeFile) {
    note_plain(place);
  } else if (!print.unpacked.empty()) {
    check_unpacked(place, print.unpacked);
  }
}

void DuplicateReport::note_plain(uint32_t place) {
  if (!plain_indexed_) return;
  if (unknown_[place]) {
    unread_plain_.emplace(places_[place].size, place);
  } else {
    first_plain_.emplace(print_key(places_[place]), place);
  }
}

// Compares a member unpacked with the first plain file of its fingerprint
// met before it, while its unpacked file is there, the files of its size
// whose CRC the walk left out read first. The plain files are indexed from
// the first member unpacked on.
void DuplicateReport::check_unpacked(uint32_t place, std::string_view host) {
  if (!compare_unpacked_) return;
  if (!plain_indexed_) {
    plain_indexed_ = true;
    for (uint32_t p = 0; p < place; ++p) {
      if (places_[p].member == kWholeFile) note_plain(p);
    }
  }
  const Place& print = places_[place];
  read_unread_of_size(print.size);
  const auto found = first_plain_.find(print_key(print));
  if (found == first_plain_.end()) return;
  const Place& plain = places_[found->second];
  if (plain.crc != print.crc || plain.size != print.size) return;  // another print, one key
  const std::string unpacked(host);
  if (const std::optional<bool> same =
          compare_unpacked_(name_at(runs_[run_of(found->second)].host), unpacked.c_str())) {
    unpacked_checks_[place] = {found->second, *same};
  }
}

// Reads the CRC of the plain files of a size met so far that the walk left
// without one; those that cannot be read are left for weigh_files to name.
void DuplicateReport::read_unread_of_size(uint64_t size) {
  const auto [from, to] = unread_plain_.equal_range(size);
  if (from == to || !read_before_ || stopped_) return;
  std::vector<uint32_t> places;
  for (auto it = from; it != to; ++it) places.push_back(it->second);
  unread_plain_.erase(from, to);
  std::sort(places.begin(), places.end());  // the first of a fingerprint is met first
  read_whole(places, read_before_, nullptr);
  for (const uint32_t place : places) {
    if (!unknown_[place]) first_plain_.emplace(print_key(places_[place]), place);
  }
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
// fall into sets of equal bytes; a member unpacked that was compared with a
// plain file joins that file's set when their bytes were equal, and a set
// apart when they were not; other members, and files that cannot be read
// again, join the first set on their CRC alone. The sets of two or more
// places become groups; equal_ marks the places compared equal to another.
void DuplicateReport::split_by_bytes(const Group& candidate, const SameBytes& same_bytes) {
  std::vector<std::vector<uint32_t>> sets;
  std::vector<uint32_t> by_crc, joining, apart;
  for (uint32_t i = candidate.first; i < candidate.first + candidate.count; ++i) {
    const uint32_t place = order_[i];
    if (places_[place].member != kWholeFile) {
      const auto check = unpacked_checks_.find(place);
      if (check == unpacked_checks_.end()) {
        by_crc.push_back(place);
      } else {
        (check->second.same ? joining : apart).push_back(place);
      }
      continue;
    }
    if (!same_bytes) {
      by_crc.push_back(place);
      continue;
    }
    bool placed = false;
    for (std::vector<uint32_t>& set : sets) {
      const std::optional<bool> same = same_content(set.front(), place, same_bytes);
      if (same == false) continue;
      if (same) {
        set.push_back(place);
        equal_[set.front()] = equal_[place] = true;
      } else {
        by_crc.push_back(place);
      }
      placed = true;
      break;
    }
    if (!placed) sets.push_back({place});
  }
  if (sets.empty()) sets.emplace_back();
  sets.front().insert(sets.front().end(), by_crc.begin(), by_crc.end());
  join_unpacked(sets, joining);
  sets.push_back(std::move(apart));
  uint32_t at = candidate.first;
  for (std::vector<uint32_t>& set : sets) {
    std::sort(set.begin(), set.end());
    if (set.size() >= 2) {
      const bool compared =
          std::all_of(set.begin(), set.end(), [&](uint32_t p) { return equal_[p]; });
      groups_.push_back({at, static_cast<uint32_t>(set.size()), set.front(), compared});
    }
    for (const uint32_t place : set) order_[at++] = place;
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

// Each member unpacked whose bytes equalled a plain file's joins the set
// that holds the file: both were compared equal.
void DuplicateReport::join_unpacked(std::vector<std::vector<uint32_t>>& sets,
                                    const std::vector<uint32_t>& joining) {
  for (const uint32_t member : joining) {
    const uint32_t plain = unpacked_checks_.at(member).plain;
    auto holder = std::find_if(sets.begin(), sets.end(), [&](const std::vector<uint32_t>& set) {
      return std::find(set.begin(), set.end(), plain) != set.end();
    });
    if (holder == sets.end()) {  // the file left the candidate: the member's CRC alone
      sets.front().push_back(member);
      continue;
    }
    holder->push_back(member);
    equal_[member] = equal_[plain] = true;
  }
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

// Each group keeps its first place by rank. A group that holds a whole
// archive keeps a file rather than a member (a copy of the archive inside
// another), so that the archive kept is the one whose members count.
void DuplicateReport::choose_kept(std::string_view keep_area) {
  for (Group& group : groups_) {
    const auto places = std::span(order_).subspan(group.first, group.count);
    const bool archives =
        std::any_of(places.begin(), places.end(), [&](uint32_t p) { return whole_archive(p); });
    const auto rank = [&](uint32_t place) {
      return std::tuple(archives && places_[place].member != kWholeFile,
                        keep_rank(place, keep_area));
    };
    for (const uint32_t place : places) {
      if (rank(place) < rank(group.kept)) group.kept = place;
    }
  }
}

// The size of each archive met, by run (0 where it cannot be looked at).
std::vector<uint64_t> DuplicateReport::archive_sizes(const ReadFiles& read_files) {
  std::vector<const char*> archives;
  for (const FileRun& run : runs_) {
    if (run.archive) archives.push_back(name_at(run.host));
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
  std::vector<const char*> hosts;
  for (const uint32_t place : places) hosts.push_back(name_at(runs_[run_of(place)].host));
  std::vector<FileRead> heads = reads_of(hosts, kHeadLength);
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

// Reads each place (a plain file) whole for its CRC; those that cannot be
// read are named in `unread` when it is given.
void DuplicateReport::read_whole(const std::vector<uint32_t>& places, const ReadFiles& read_files,
                                 std::vector<std::string>* unread) {
  std::vector<const char*> hosts;
  for (const uint32_t place : places) hosts.push_back(name_at(runs_[run_of(place)].host));
  std::vector<FileRead> reads = reads_of(hosts, UINT64_MAX);
  read_files(reads);
  for (size_t i = 0; i < places.size(); ++i) {
    const std::optional<WholeFile>& read = reads[i].got;
    if (read && read->size == places_[places[i]].size) {
      places_[places[i]].crc = read->crc;
      unknown_[places[i]] = false;
    } else if (unread) {
      note_unread(places[i], *unread);
    }
  }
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
  for (const auto& [place, head] : places) files.push_back({name_at(runs_[run_of(place)].host)});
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
  std::vector<const char*> hosts;
  for (uint32_t run = 0; run < archives.size(); ++run) {
    if (archives[run] == 0 || count_of(sizes, archives[run]) < 2) continue;
    shared.push_back(run);
    hosts.push_back(name_at(runs_[run].host));
  }
  std::vector<FileRead> reads = reads_of(hosts, UINT64_MAX);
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

void DuplicateReport::plan(const SameBytes& same_bytes, std::string_view keep_area) {
  std::string area = to_upper(keep_area);
  if (!area.empty() && area.back() != '\\') area += '\\';
  name_twins();
  mark_copies(same_bytes, area);
  order_ = by_fingerprint();
  equal_.assign(places_.size(), false);
  groups_.clear();
  for (const Group& candidate : groups_in(order_)) split_by_bytes(candidate, same_bytes);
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

// An archive can go when it was read whole and every member lies in a
// group whose kept place is outside it: each group keeps one place, so
// that whatever covered archives go, every content stays once.
std::vector<bool> DuplicateReport::covered_runs() const {
  std::vector<uint32_t> grouped(runs_.size());  // members in a group
  std::vector<bool> keeps(runs_.size());        // holds a kept place
  for (const Group& group : groups_) {
    keeps[run_of(group.kept)] = true;
    for (uint32_t i = group.first; i < group.first + group.count; ++i) {
      if (!whole_archive(order_[i])) ++grouped[run_of(order_[i])];
    }
  }
  std::vector<bool> covered(runs_.size());
  for (size_t run = 0; run < runs_.size(); ++run) {
    const FileRun& file = runs_[run];
    covered[run] =
        file.archive && file.reason == kNone && !keeps[run] && grouped[run] == places_in(run);
  }
  return covered;
}

std::string DuplicateReport::removal_script(const StampOf& stamp_of) const {
  std::vector<bool> goes = covered_runs();
  for (const Group& group : groups_) {
    for (uint32_t i = group.first; i < group.first + group.count; ++i) {
      const size_t run = run_of(order_[i]);
      if (order_[i] != group.kept && places_[order_[i]].member == kWholeFile) goes[run] = true;
    }
  }
  std::string script = kScriptHead;
  if (stopped_) {
    return script +
           "# The walk was stopped before its end: a plan made on part of the area\n"
           "# removes nothing.\nexit 1\n";
  }
  for (size_t run = 0; run < runs_.size(); ++run) {
    if (!goes[run]) continue;
    if (const std::optional<std::string> stamp = stamp_of(name_at(runs_[run].host))) {
      script.append("go ").append(shell_quoted(name_at(runs_[run].host)));
      script.append(" '").append(*stamp).append("'\n");
    } else {
      script.append("# left out, cannot be looked at: ").append(name_at(runs_[run].shown));
      script += '\n';
    }
  }
  return script + "exit $status\n";
}

namespace {

// A file's size and modification time as stat -c '%s %Y' gives them.
std::optional<std::string> stamp_of(const char* host) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(host, error);
  if (error) return std::nullopt;
  const auto time = std::filesystem::last_write_time(host, error);
  if (error) return std::nullopt;
  const auto seconds = std::chrono::floor<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(time).time_since_epoch());
  return std::to_string(size) + " " + std::to_string(seconds.count());
}

// Reads files for their size and the CRC-32 of their first bytes (FileRead),
// through a buffer of its own; a head or a whole file the fingerprint cache
// (none: nullptr) knows is not read, and what is read is noted in it.
class FileReader {
 public:
  FileReader(FileSystem& fs, FingerprintCache* cache)
      : fs_(fs), cache_(cache), block_(kCrcReadSize) {}

  std::optional<WholeFile> operator()(const char* host, uint64_t length) {
    if (cache_ != nullptr && length > 0) {
      if (const std::optional<WholeFile> known = cached(host, length)) return known;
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

  std::optional<WholeFile> cached(const char* host, uint64_t length) {
    const std::optional<FileSystem::LookedFile> looked = fs_.look_host(host);
    if (!looked) return std::nullopt;
    const std::optional<CachedPrint> known = cache_->find(looked->key);
    const auto size = static_cast<uint64_t>(looked->key.size);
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
      reads[i].got = read_file(reads[i].host, reads[i].length);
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

// Writes the plan's removal script to a host path, and puts it on the disk
// (a new one with its folder) before it is said to be written.
Status write_removal_script(const EngineContext& op, const DuplicateReport& report,
                            const std::string& path) {
  const std::string script = report.removal_script(stamp_of);
  std::unique_ptr<File> file = op.fs.open_host(path, "wb", Share::deny_write);
  if (file && file->write(script.data(), script.size()) == script.size() && file->sync() &&
      file->close()) {
    return Status();
  }
  const int error = file && file->write_error() != 0 ? file->write_error() : errno;
  return report_failure(op.reporter, Status(Status::kCannotWrite, path, error != 0 ? error : EIO));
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
  log_walk_start(op, "Reporting duplicate content of '" + text + "'", walk);
  std::optional<DupPaths> database;
  if (options.with_dates) {
    database = existing_database(op);
    if (!database) {
      return Status(Status::kNotFound, std::string(field_text(op.config.dup_database)));
    }
  }
  ByteComparer same_bytes(op.fs);
  // The files a member unpacked is compared with are read while the walk
  // runs, which answers a stop itself.
  // What earlier runs read of the area: the files it knows are not read.
  const std::unique_ptr<FingerprintCache> cache = open_fingerprint_cache(op);
  const ReadFiles read_before = [&op, &cache](std::span<FileRead> reads) {
    read_side_by_side(op.fs, cache.get(), op.settings.threads, reads, [] { return true; });
  };
  DuplicateReport report(std::ref(same_bytes), read_before);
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
  for (const std::string& warning : unread) op.reporter.report(kWarning, "%s", warning.c_str());
  std::vector<LookupEntry> dated;
  IndexUse index = IndexUse::kIndexed;
  if (database) {
    dated = report.repeated();
    if (Status read = date_from_database(op, *database, dated, &index); !read.ok()) return read;
  }
  op.progress.print(" Comparing the candidates byte for byte, choosing what to keep\n");
  report.plan(
      [&](const char* a, const char* b) -> std::optional<bool> {
        return going() ? same_bytes(a, b) : std::nullopt;
      },
      options.keep_area);
  op.progress.clear();  // the report may share the terminal
  *summary = report.write(out, dated, options.shown);
  summary->index = index;
  if (std::fflush(out) != 0 || std::ferror(out)) {
    op.reporter.report(kError, "Can't write the report on '%s'", text.c_str());
    return Status(Status::kCannotWrite, text);
  }
  if (!options.script.empty()) {
    if (Status written = write_removal_script(op, report, options.script); !written.ok()) {
      return written;
    }
  }
  op.reporter.log("      Places walked:  %llu, in more than one place:  %llu\n",
                  static_cast<unsigned long long>(summary->places),
                  static_cast<unsigned long long>(summary->fingerprints));
  if (walked.ok() && files == 0) return WalkOutcome::kNoMatch;
  if (walked.ok() && !unread.empty()) return WalkOutcome::kIncomplete;
  return walked;
}

}  // namespace qat
