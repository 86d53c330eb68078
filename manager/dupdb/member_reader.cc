#include "manager/dupdb/member_reader.h"

#include <errno.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/confine.h"

namespace qat {

namespace {

// The reasons an entry is unchecked, by their number in a record.
constexpr std::string_view kWhys[] = {"encrypted", "method", "defective",
                                      "too-deep",  "too-large", "format", "volume"};

using SteadyClock = std::chrono::steady_clock;

// What the parent sends with each archive's descriptor.
struct ArchiveRequest {
  int64_t size;
  int64_t bytes;
  int64_t nested_bytes;
  int64_t deadline_ns;  // on the steady clock, which parent and child share
  int32_t members;
  int32_t depth;
  uint8_t digest;
};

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

// Records the child holds before it writes them: one write for an
// archive of a few entries. A batch is written once full, or once its
// first record is kBatchWait old when another comes, so that little of
// what was read is lost with a child stopped at the upload's time.
constexpr size_t kBatch = 32;
constexpr auto kBatchWait = std::chrono::milliseconds(50);

class RecordBatch {
 public:
  explicit RecordBatch(int channel) : channel_(channel) {}
  bool add(const EntryRecord& record) {
    if (held_ == 0) first_at_ = SteadyClock::now();
    records_[held_++] = record;
    return (held_ < kBatch && SteadyClock::now() - first_at_ < kBatchWait) || flush();
  }
  bool flush() {
    const size_t held = std::exchange(held_, 0);
    return write_all(channel_, records_.get(), held * sizeof(EntryRecord));
  }

 private:
  int channel_;
  size_t held_ = 0;
  SteadyClock::time_point first_at_;
  std::unique_ptr<EntryRecord[]> records_ = std::make_unique<EntryRecord[]>(kBatch);
};

// The next request and the descriptor it came with; false when the parent
// is gone or sent no descriptor.
bool receive(int channel, ArchiveRequest* request, int* descriptor) {
  *descriptor = -1;
  auto* at = reinterpret_cast<char*>(request);
  size_t held = 0;
  while (held < sizeof *request) {
    iovec part = {at + held, sizeof *request - held};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(channel, &message, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header != nullptr && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
        header->cmsg_len == CMSG_LEN(sizeof(int)) && *descriptor < 0) {
      std::memcpy(descriptor, CMSG_DATA(header), sizeof(int));
    }
    held += static_cast<size_t>(got);
  }
  return *descriptor >= 0;
}

// An archive's descriptor, read at any offset up to the size the parent
// gave, and closed with the source. Small reads (headers) come from a
// read-ahead; large ones go straight to the caller's memory.
class DescriptorSource : public ByteSource {
 public:
  DescriptorSource(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~DescriptorSource() override { close(fd_); }
  DescriptorSource(const DescriptorSource&) = delete;
  DescriptorSource& operator=(const DescriptorSource&) = delete;

  int64_t size() const override { return size_; }
  bool read_at(int64_t at, uint8_t* buffer, size_t size, size_t* got) override {
    *got = 0;
    if (at >= size_) return true;
    size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), size_ - at));
    if (size >= kAhead) return read_fully(at, buffer, size, got);
    if (at < ahead_at_ || at + static_cast<int64_t>(size) > ahead_at_ + ahead_length_) {
      size_t filled = 0;
      const auto want = static_cast<size_t>(std::min<int64_t>(kAhead, size_ - at));
      if (!read_fully(at, ahead_.get(), want, &filled)) return false;
      ahead_at_ = at;
      ahead_length_ = static_cast<int64_t>(filled);
    }
    *got = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), ahead_at_ + ahead_length_ - at));
    std::memcpy(buffer, ahead_.get() + (at - ahead_at_), *got);
    return true;
  }

 private:
  static constexpr size_t kAhead = 64 * 1024;

  // Up to size bytes from `at`; fewer only where the file ends.
  bool read_fully(int64_t at, uint8_t* buffer, size_t size, size_t* got) {
    *got = 0;
    while (*got < size) {
      const ssize_t read = pread(fd_, buffer + *got, size - *got, at + static_cast<int64_t>(*got));
      if (read < 0 && errno == EINTR) continue;
      if (read < 0) return false;
      if (read == 0) break;
      *got += static_cast<size_t>(read);
    }
    return true;
  }

  int fd_;
  int64_t size_;
  std::unique_ptr<uint8_t[]> ahead_ = std::make_unique<uint8_t[]>(kAhead);
  int64_t ahead_at_ = 0;
  int64_t ahead_length_ = 0;
};

// Reads one archive, sending its records; the descriptor is closed before
// the last record goes, so that no later archive's read can reach it.
bool serve_one(int channel, const ArchiveRequest& request, int descriptor) {
  StreamBudget budget;
  budget.bytes = request.bytes;
  budget.nested_bytes = request.nested_bytes;
  budget.members = request.members;
  budget.depth = request.depth;
  budget.deadline = SteadyClock::time_point(std::chrono::nanoseconds(request.deadline_ns));
  budget.digest = request.digest != 0;
  RecordBatch batch(channel);
  bool sent = true;
  StreamEnd end;
  {
    DescriptorSource source(descriptor, request.size);
    end = read_member_stream(source, budget, [&](const StreamEntry& entry) {
      sent = sent && batch.add(record_of(entry));
    });
  }
  EntryRecord last = {};
  last.type = EntryRecord::kEnd;
  last.end = static_cast<uint8_t>(end);
  return sent && batch.add(last) && batch.flush();
}

[[noreturn]] void serve(int channel, pid_t parent) {
  // The digest's provider is loaded (its configuration read) while files can still be opened.
  uint8_t digest[EVP_MAX_MD_SIZE];
  (void)EVP_Digest("", 0, digest, nullptr, EVP_sha256(), nullptr);
  // What an archive leaves held (up to kReaderRestartMemory) never comes out
  // of the next archive's kReaderMemory.
  if (!confine_decoder(parent, channel, kReaderMemory + kReaderRestartMemory)) _exit(1);
  for (;;) {
    ArchiveRequest request;
    int descriptor;
    if (!receive(channel, &request, &descriptor)) _exit(0);
    if (!serve_one(channel, request, descriptor)) _exit(1);
  }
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

}  // namespace

MemberReader::~MemberReader() {
  end_child();
}

bool MemberReader::start() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const pid_t parent = getpid();
  held_at_start_ = address_space_of(parent);
  const pid_t child = fork();
  if (child == 0) serve(ends[1], parent);
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    return false;
  }
  child_ = child;
  channel_ = ends[0];
  return true;
}

void MemberReader::end_child() {
  if (channel_ >= 0) close(channel_);
  channel_ = -1;
  if (child_ <= 0) return;
  kill(child_, SIGKILL);
  int status = 0;
  while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = 0;
}

// Hands the child an archive, its processor time limited to what the
// upload has left; false when the child is gone.
bool MemberReader::send(int descriptor, int64_t size, const StreamBudget& budget) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(budget.deadline - SteadyClock::now());
  if (!limit_processor_time(child_, seconds.count())) return false;
  ArchiveRequest request = {};
  request.size = size;
  request.bytes = budget.bytes;
  request.nested_bytes = budget.nested_bytes;
  request.deadline_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(budget.deadline.time_since_epoch())
          .count();
  request.members = budget.members;
  request.depth = budget.depth;
  request.digest = budget.digest;
  iovec part = {&request, sizeof request};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
  for (;;) {
    const ssize_t sent = sendmsg(channel_, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent == static_cast<ssize_t>(sizeof request);
  }
}

ReaderEnd MemberReader::read(File& archive, int64_t size, const StreamBudget& budget,
                             const StopToken& stop, const EntryCallback& on_entry) {
  const int descriptor = archive.descriptor();
  if (descriptor < 0) return {ReaderEnd::kChildFailed};
  // A child that died since its last archive (or with the thread that
  // started it) fails the send: a fresh one is tried once.
  if (child_ == 0 || !send(descriptor, size, budget)) {
    end_child();
    if (!start() || !send(descriptor, size, budget)) {
      end_child();
      return {ReaderEnd::kChildFailed};
    }
  }
  const ReaderEnd result = take_records(budget, stop, on_entry);
  if (child_ != 0 && address_space_of(child_) > held_at_start_ + kReaderRestartMemory) {
    end_child();
  }
  return result;
}

// The child's records of one archive, up to its last. A child that sends
// anything else, dies, or is still reading when the upload's time is up or
// the stop comes is ended.
ReaderEnd MemberReader::take_records(const StreamBudget& budget, const StopToken& stop,
                                     const EntryCallback& on_entry) {
  ReaderEnd result{ReaderEnd::kChildFailed};
  const auto buffer = std::make_unique<char[]>(kBatch * sizeof(EntryRecord));
  size_t held = 0;
  for (;;) {
    const auto left = budget.deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) {
      result = {ReaderEnd::kRead, StreamEnd::kTime};
      break;
    }
    if (stop.stop_requested()) {
      result = {ReaderEnd::kStopRequested};
      break;
    }
    pollfd polled[2] = {{channel_, POLLIN, 0}, {stop.wake_fd(), POLLIN, 0}};
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (poll(polled, polled[1].fd < 0 ? 1 : 2, static_cast<int>(std::min<int64_t>(wait, 1000))) <=
        0) {
      continue;
    }
    if (polled[0].revents == 0) {
      stop.drain_wake_fd();
      continue;
    }
    const ssize_t got = ::read(channel_, buffer.get() + held, kBatch * sizeof(EntryRecord) - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the child ended without its last record
    held += static_cast<size_t>(got);
    size_t used = 0;
    for (; held - used >= sizeof(EntryRecord); used += sizeof(EntryRecord)) {
      EntryRecord record;
      std::memcpy(&record, buffer.get() + used, sizeof record);
      // Nothing follows the last record until the next archive is sent.
      const bool last = record.type == EntryRecord::kEnd;
      if (!give(record, on_entry, &result) || (last && used + sizeof record != held)) {
        end_child();
        return {ReaderEnd::kChildFailed};
      }
      if (last) {
        result.kind = ReaderEnd::kRead;
        return result;
      }
    }
    held -= used;
    std::memmove(buffer.get(), buffer.get() + used, held);
  }
  end_child();
  return result;
}

}  // namespace qat
