#include "manager/dupdb/dup_report.h"

#include <algorithm>
#include <cinttypes>
#include <tuple>

#include "formats/dup_database.h"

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

}  // namespace

void DuplicateReport::take(const Fingerprint& print) {
  ++walked_;
  if (print.size == 0 || too_many_) return;
  if (places_.size() >= UINT32_MAX - 1) {
    too_many_ = true;
    return;
  }
  const auto place = static_cast<uint32_t>(places_.size());
  if (runs_.empty() || print.file != last_file_) {
    runs_.push_back({place, add_name(print.file)});
    last_file_ = print.file;
  }
  const uint32_t member = print.member.empty() ? kWholeFile : add_name(print.member);
  if (too_many_) return;
  places_.push_back({static_cast<uint64_t>(print.size), print.crc, member});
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
  const auto after =
      std::upper_bound(runs_.begin(), runs_.end(), place,
                       [](uint32_t p, const FileRun& run) { return p < run.first_place; });
  return static_cast<size_t>(after - runs_.begin()) - 1;
}

bool DuplicateReport::is_archive(size_t run) const {
  return places_[runs_[run].first_place].member != kWholeFile;
}

uint32_t DuplicateReport::places_in(size_t run) const {
  const uint32_t end =
      run + 1 < runs_.size() ? runs_[run + 1].first_place : static_cast<uint32_t>(places_.size());
  return end - runs_[run].first_place;
}

std::string DuplicateReport::place_name(uint32_t place) const {
  std::string name = name_at(runs_[run_of(place)].name);
  if (places_[place].member != kWholeFile) name.append(":").append(name_at(places_[place].member));
  return name;
}

// The places in the order of their fingerprints, each fingerprint's in walk
// order.
std::vector<uint32_t> DuplicateReport::by_fingerprint() const {
  std::vector<uint32_t> order(places_.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
    const Place& pa = places_[a];
    const Place& pb = places_[b];
    return std::tie(pa.crc, pa.size, a) < std::tie(pb.crc, pb.size, b);
  });
  return order;
}

// The runs of places of one fingerprint in `order` that hold two or more, in
// the order of their first places.
std::vector<DuplicateReport::Group> DuplicateReport::groups_in(
    const std::vector<uint32_t>& order) const {
  std::vector<Group> groups;
  for (uint32_t first = 0, end; first < order.size(); first = end) {
    const Place& print = places_[order[first]];
    for (end = first + 1; end < order.size() && places_[order[end]].crc == print.crc &&
                          places_[order[end]].size == print.size;
         ++end) {
    }
    if (end - first >= 2) groups.push_back({first, end - first});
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

DuplicateSummary DuplicateReport::write(std::FILE* out, std::span<const LookupEntry> dated) const {
  const std::vector<uint32_t> order = by_fingerprint();
  const std::vector<Group> groups = groups_in(order);
  DuplicateSummary summary;
  summary.places = walked_;
  for (size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    const Place& print = places_[order[group.first]];
    ++summary.fingerprints;
    summary.bytes += print.size * (group.count - 1);
    char month[16] = "";
    if (g < dated.size() && dated[g].date) {
      std::snprintf(month, sizeof month, " %04d-%02d", 1980 + (*dated[g].date >> 9),
                    (*dated[g].date >> 5) & 0x0F);
    }
    for (uint32_t i = group.first; i < group.first + group.count; ++i) {
      std::fprintf(out, "same %08" PRIX32 " %" PRIu64 "%s %s\n", print.crc, print.size, month,
                   place_name(order[i]).c_str());
    }
  }
  write_pairs(out, order, groups);
  write_covered(out, order, groups);
  std::fprintf(out,
               "total %" PRIu64 " places, %" PRIu64 " fingerprints in more than one place, %" PRIu64
               " bytes in duplicates\n",
               summary.places, summary.fingerprints, summary.bytes);
  return summary;
}

void DuplicateReport::write_pairs(std::FILE* out, const std::vector<uint32_t>& order,
                                  const std::vector<Group>& groups) const {
  std::vector<PairCount> pairs;
  size_t merged = 0;  // the pairs' count when they were last merged
  std::vector<std::pair<uint32_t, uint32_t>> archives;  // run, members in the group
  for (const Group& group : groups) {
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
    std::fprintf(out, "pair %" PRIu32 "/%" PRIu32 " %" PRIu32 "/%" PRIu32 " %s\t%s\n",
                 pair.in_first, places_in(pair.first_run), pair.in_second,
                 places_in(pair.second_run), name_at(runs_[pair.first_run].name),
                 name_at(runs_[pair.second_run].name));
  }
}

void DuplicateReport::write_covered(std::FILE* out, const std::vector<uint32_t>& order,
                                    const std::vector<Group>& groups) const {
  std::vector<uint32_t> elsewhere(runs_.size());  // members that lie in another file too
  for (const Group& group : groups) {
    const uint32_t last = group.first + group.count - 1;
    if (run_of(order[group.first]) == run_of(order[last])) continue;  // all in one file
    for (uint32_t i = group.first; i <= last; ++i) {
      if (places_[order[i]].member != kWholeFile) ++elsewhere[run_of(order[i])];
    }
  }
  for (size_t run = 0; run < runs_.size(); ++run) {
    if (is_archive(run) && elsewhere[run] == places_in(run)) {
      std::fprintf(out, "covered %" PRIu32 " %s\n", places_in(run), name_at(runs_[run].name));
    }
  }
}

Status report_duplicates(const OperationContext& op, const ArchiverCommands& commands,
                         std::string_view target, const WalkOptions& options, bool with_dates,
                         std::FILE* out, DuplicateSummary* summary) {
  OperationWindow window(op.progress, " Reporting Duplicate Content ");
  const std::string text(target);
  log_walk_start(op, "Reporting duplicate content of '" + text + "'", options);
  std::optional<DupPaths> database;
  if (with_dates) {
    database = existing_database(op);
    if (!database) {
      return Status(Status::kNotFound, std::string(field_text(op.config.dup_database)));
    }
  }
  DuplicateReport report;
  long files = 0;
  const Status walked = walk_fingerprints(op, commands, text, options, report, &files);
  if (report.failed()) {
    op.reporter.report(kError, "Too many files and members to report on in '%s'", text.c_str());
    return Status(Status::kNoMemory, text);
  }
  if (walked.code() == Status::kCannotOpen) return walked;  // the list file
  if (files == 0) op.reporter.report(kWarning, "No file matches '%s'", text.c_str());
  std::vector<LookupEntry> dated;
  IndexUse index = IndexUse::kIndexed;
  if (database) {
    dated = report.repeated();
    if (Status read = date_from_database(op, *database, dated, &index); !read.ok()) return read;
  }
  *summary = report.write(out, dated);
  summary->index = index;
  if (std::fflush(out) != 0 || std::ferror(out)) return Status(Status::kCannotWrite, text);
  op.reporter.log("      Places walked:  %llu, in more than one place:  %llu\n",
                  static_cast<unsigned long long>(summary->places),
                  static_cast<unsigned long long>(summary->fingerprints));
  if (walked.ok() && files == 0) return Status(Status::kNoMatch, text);
  return walked;
}

}  // namespace qat
