#include "manager/dupdb/member_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/confine.h"

namespace qat {

namespace {

// The reasons an entry is unchecked, by their number in a record.
constexpr std::string_view kWhys[] = {"encrypted", "method", "defective",
                                      "too-deep",  "too-large", "format", "volume"};

// What the child sends for each entry, and once at the end.
constexpr size_t kRecordPath = 448;
struct EntryRecord {
  enum Type : uint8_t { kMember, kUnchecked, kEnd };
  uint8_t type;
  uint8_t why;          // kUnchecked: an index into kWhys
  uint8_t claim_count;  // at most 2
  uint8_t end;          // kEnd: the StreamEnd
  uint8_t has_digest;
  uint16_t date;
  uint16_t path_length;  // at most kRecordPath
  uint32_t crc;
  uint32_t claim_crc[2];
  uint64_t size;
  uint64_t claim_size[2];
  MemberDigest digest;
  char path[kRecordPath];
};

bool write_all(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t wrote = write(fd, at, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

EntryRecord record_of(const StreamEntry& entry) {
  EntryRecord record = {};
  record.type = entry.kind == StreamEntry::kMember ? EntryRecord::kMember : EntryRecord::kUnchecked;
  for (size_t i = 0; i < std::size(kWhys); ++i) {
    if (kWhys[i] == entry.why) record.why = static_cast<uint8_t>(i);
  }
  record.claim_count = static_cast<uint8_t>(std::min<size_t>(entry.claims.size(), 2));
  for (size_t i = 0; i < record.claim_count; ++i) {
    record.claim_crc[i] = entry.claims[i].crc;
    record.claim_size[i] = entry.claims[i].size;
  }
  record.date = entry.date;
  record.crc = entry.crc;
  record.size = entry.size;
  record.has_digest = entry.digest != nullptr;
  if (entry.digest) record.digest = *entry.digest;
  // A path longer than the record holds keeps its end, with the name.
  const std::string_view path =
      entry.path.substr(entry.path.size() - std::min(entry.path.size(), kRecordPath));
  record.path_length = static_cast<uint16_t>(path.size());
  std::memcpy(record.path, path.data(), path.size());
  return record;
}

[[noreturn]] void run_child(File& archive, int64_t size, const StreamBudget& budget, int output,
                            pid_t parent) {
  const auto seconds =
      std::chrono::ceil<std::chrono::seconds>(budget.deadline - std::chrono::steady_clock::now());
  if (budget.digest) {
    // The digest's provider is loaded (its configuration read) while files can still be opened.
    uint8_t digest[EVP_MAX_MD_SIZE];
    (void)EVP_Digest("", 0, digest, nullptr, EVP_sha256(), nullptr);
  }
  if (!confine_decoder(parent, output, kReaderMemory, std::max<int64_t>(seconds.count(), 0) + 1)) {
    _exit(1);
  }
  FileSource source(archive, size);
  bool sent = true;
  const StreamEnd end = read_member_stream(source, budget, [&](const StreamEntry& entry) {
    const EntryRecord record = record_of(entry);
    sent = sent && write_all(output, &record, sizeof record);
  });
  EntryRecord last = {};
  last.type = EntryRecord::kEnd;
  last.end = static_cast<uint8_t>(end);
  _exit(sent && write_all(output, &last, sizeof last) ? 0 : 1);
}

// Hands a record on, when it is sound; false when it is not.
bool give(const EntryRecord& record, const EntryCallback& on_entry, ReaderEnd* result) {
  if (record.path_length > kRecordPath || record.claim_count > 2 ||
      record.why >= std::size(kWhys)) {
    return false;
  }
  if (record.type == EntryRecord::kEnd) {
    if (record.end > static_cast<uint8_t>(StreamEnd::kTime)) return false;
    result->end = static_cast<StreamEnd>(record.end);
    return true;
  }
  if (record.type > EntryRecord::kEnd) return false;
  MemberClaim claims[2];
  for (size_t i = 0; i < record.claim_count; ++i) {
    claims[i] = {record.claim_crc[i], record.claim_size[i]};
  }
  StreamEntry entry;
  entry.kind = record.type == EntryRecord::kMember ? StreamEntry::kMember : StreamEntry::kUnchecked;
  entry.path = std::string_view(record.path, record.path_length);
  entry.crc = record.crc;
  entry.size = record.size;
  entry.date = record.date;
  entry.claims = std::span(claims, record.claim_count);
  if (record.has_digest && entry.kind == StreamEntry::kMember) entry.digest = &record.digest;
  if (entry.kind == StreamEntry::kUnchecked) entry.why = kWhys[record.why];
  on_entry(entry);
  return true;
}

void kill_and_reap(pid_t child) {
  kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ReaderEnd read_members_confined(File& archive, int64_t size, const StreamBudget& budget,
                                const StopToken& stop, const EntryCallback& on_entry) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {ReaderEnd::kChildFailed};
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    run_child(archive, size, budget, pipe_ends[1], parent);
  }
  close(pipe_ends[1]);
  if (child < 0) {
    close(pipe_ends[0]);
    return {ReaderEnd::kChildFailed};
  }
  ReaderEnd result{ReaderEnd::kChildFailed};
  EntryRecord record;
  size_t held = 0;
  bool ended = false;
  while (!ended) {
    const auto left = budget.deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      result = {ReaderEnd::kRead, StreamEnd::kTime};
      break;
    }
    if (stop.stop_requested()) {
      result = {ReaderEnd::kStopRequested};
      break;
    }
    pollfd polled[2] = {{pipe_ends[0], POLLIN, 0}, {stop.wake_fd(), POLLIN, 0}};
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (poll(polled, polled[1].fd < 0 ? 1 : 2, static_cast<int>(std::min<int64_t>(wait, 1000))) <=
        0) {
      continue;
    }
    if (polled[0].revents == 0) {
      stop.drain_wake_fd();
      continue;
    }
    const ssize_t got =
        read(pipe_ends[0], reinterpret_cast<char*>(&record) + held, sizeof record - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the child ended without its last record
    held += static_cast<size_t>(got);
    if (held < sizeof record) continue;
    held = 0;
    if (!give(record, on_entry, &result)) break;
    if (record.type == EntryRecord::kEnd) {
      result.kind = ReaderEnd::kRead;
      ended = true;
    }
  }
  close(pipe_ends[0]);
  kill_and_reap(child);
  return result;
}

}  // namespace qat
