#include "platform/mapped_file.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/file.h"

namespace qat {
namespace {

// A read in progress: where to go back to when its range faults.
struct Guard {
  sigjmp_buf jump;
  const uint8_t* begin;
  const uint8_t* end;
};

// Only this thread's faults can land in its own guarded range.
thread_local std::atomic<Guard*> active_guard{nullptr};
// The SIGBUS action in place before ours, for faults that are not ours.
struct sigaction previous_action;
std::mutex install_mutex;

void on_sigbus(int signal, siginfo_t* info, void*) {
  Guard* guard = active_guard.load(std::memory_order_relaxed);
  const auto* address = static_cast<const uint8_t*>(info->si_addr);
  if (guard != nullptr && address >= guard->begin && address < guard->end) {
    siglongjmp(guard->jump, 1);
  }
  // Someone else's fault: put the earlier action back. The faulting
  // instruction runs again on return and meets that action; a SIGBUS sent by
  // a process is raised again.
  sigaction(SIGBUS, &previous_action, nullptr);
  if (info->si_code <= 0) raise(signal);
}

// Puts the handler in place unless it is there already, keeping the action
// it replaces. It stays for the process's life: reads on several threads
// share it, and each guards its own range, so no read can take it away from
// another that is still running. A program that sets an action of its own
// afterwards gets ours put back in front of it at the next read.
void install_handler() {
  std::lock_guard<std::mutex> lock(install_mutex);
  struct sigaction current = {};
  sigaction(SIGBUS, nullptr, &current);
  if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_sigbus) return;
  struct sigaction action = {};
  action.sa_sigaction = on_sigbus;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  // The earlier action is kept before ours is in place, for the handler.
  previous_action = current;
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

std::unique_ptr<MappedFile> File::map(int64_t /*length*/) {
  return nullptr;
}

std::unique_ptr<MappedFile> MappedFile::map(File& file, int descriptor, size_t length) {
  void* data = mmap(nullptr, length, PROT_READ, MAP_SHARED, descriptor, 0);
  if (data == MAP_FAILED) return nullptr;
  return std::unique_ptr<MappedFile>(
      new MappedFile(file, static_cast<const uint8_t*>(data), length));
}

MappedFile::MappedFile(File& file, const uint8_t* data, size_t size)
    : file_(file), data_(data), size_(size) {}

MappedFile::~MappedFile() {
  munmap(const_cast<uint8_t*>(data_), size_);
}

// A cut under the mapping is caught where it shows. Touching a page wholly
// past the new end faults with SIGBUS: the handler jumps back here for an
// address inside this thread's mapping (and passes any other fault on
// unchanged), and the reader is abandoned midway, which is why
// it must hold nothing that needs undoing. The page that the new end falls
// into reads as zeros past it without a fault, so the size is compared
// afterwards too. (Populating the whole mapping up front would not do: a
// truncate removes the pages from every mapping. Each piece is populated
// just before it is read, and what a cut removes after that still faults.)
bool MappedFile::read(Reader reader, void* context) const {
  install_handler();
  Guard guard;
  guard.begin = data_;
  guard.end = data_ + size_;

  bool faulted = false;
  // The signal mask is saved too: the jump out of the handler unblocks SIGBUS.
  if (sigsetjmp(guard.jump, 1) == 0) {
    active_guard.store(&guard, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (size_t offset = 0; offset < size_; offset += kPieceSize) {
      const size_t piece = std::min(kPieceSize, size_ - offset);
      uint8_t* const at = const_cast<uint8_t*>(data_) + offset;
      // Mapping the piece's pages in one call costs a fraction of faulting
      // them in as the reader meets them. Where it fails (a kernel before
      // 5.14, or a file cut short) the reader faults them in as before.
      madvise(at, piece, MADV_POPULATE_READ);
      reader(context, at, piece);
      // The page cache keeps the pages; only this process lets go of them.
      madvise(at, piece, MADV_DONTNEED);
    }
  } else {
    faulted = true;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active_guard.store(nullptr, std::memory_order_relaxed);
  return !faulted && file_.size() >= static_cast<int64_t>(size_);
}

}  // namespace qat
