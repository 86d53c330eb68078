#include "manager/templates/template_preview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "formats/config_record.h"
#include "manager/messages/messages.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace qat {

namespace {

// A form or section line: 254 characters and the newline's room.
constexpr int kReadSize = 255;
// A response line is read with room for 49 characters, its newline
// included: a longer line, one of 49 characters and its newline too, leaves
// the rest as the next line.
constexpr int kResponseReadSize = 50;
constexpr int kAfterFormSlot = 7;

enum class ShownIn { kAnyMode, kNormalOrSlow, kSlowOnly };

struct TestSample {
  ShownIn shown;
  const char* operation_text;  // "@OPTEXT@" of its response
};
// By slot.
constexpr TestSample kTests[kTestCount] = {
    {ShownIn::kAnyMode, "ZIP"},
    {ShownIn::kAnyMode, "PKUNZIP.EXE"},
    {ShownIn::kNormalOrSlow, "F-PROT.EXE"},
    {ShownIn::kAnyMode, "0%/0%"},
    {ShownIn::kAnyMode, "0"},
    {ShownIn::kSlowOnly, "PKZIP.EXE"},
    {ShownIn::kAnyMode, ""},
};

bool shown_in(ShownIn shown, uint8_t mode) {
  switch (shown) {
    case ShownIn::kAnyMode:
      return true;
    case ShownIn::kNormalOrSlow:
      return mode != kTestModeFast;
    case ShownIn::kSlowOnly:
      return mode != kTestModeFast && mode != kTestModeNormal;
  }
  return true;
}

bool begins(const char* line, std::string_view keyword) {
  return std::string_view(line).starts_with(keyword);
}

void set_sample_caller(CallerContext& caller) {
  caller.mode = 16;
  caller.user_name = "JOE USER";
  caller.first_name = "Joe";
  caller.colour = true;
  caller.conference = 1;
  caller.carrier_speed = 28800;
}

class Preview {
 public:
  explicit Preview(PreviewRun& run) : run_(run), info_(sample_upload_file(run.fs.clock().now())) {}

  Status show(std::string_view file_name) {
    set_sample_caller(run_.state.caller);
    const size_t work_size = std::max<size_t>(run_.work_area_size, kTemplateWorkAreaSize);
    work_area_.reset(new (std::nothrow) char[work_size]);
    if (!work_area_) return no_memory("disk buffer");
    slots_.reset(new (std::nothrow) ResponseSlots());
    if (!slots_) return no_memory("template");
    translation_.emplace(Translation{run_.state, *slots_, std::span(work_area_.get(), work_size),
                                     run_.window, run_.reporter, run_.fs.clock()});

    const std::string name(file_name);
    std::unique_ptr<File> file =
        open_with_retry(run_.fs, run_.reporter, name, "rt", Share::deny_write);
    if (!file) {
      run_.reporter.report(kError, message(run_.help, kMsgTemplateMissing), "display",
                           name.c_str());
      return Status(Status::kCannotOpen, name);
    }

    const int form_lines = show_form(*file);
    if (read_error_ != 0) return unreadable(name);
    if (form_lines > kMaxFormLines) return bad_section("form");
    (*slots_)[kAfterFormSlot].row = static_cast<uint16_t>(form_lines + 1);
    (*slots_)[kAfterFormSlot].col = 1;
    const bool responses = read_responses(*file);
    if (read_error_ != 0) return unreadable(name);
    if (!responses) return bad_section("responses");
    show_responses();
    run_.window.move_to((*slots_)[kAfterFormSlot].row - 1, (*slots_)[kAfterFormSlot].col - 1);
    return Status();
  }

 private:
  Status no_memory(const char* what) {
    run_.reporter.report(kError, message(run_.help, kMsgNoMemory), what);
    return Status(Status::kNoMemory, what);
  }
  Status bad_section(const char* section) {
    run_.reporter.report(kError, message(run_.help, kMsgTemplateSection), section);
    return Status(Status::kBadFormat, section);
  }
  // A read that failed is no end of the template: nothing after it is
  // shown, and the failure is named.
  Status unreadable(const std::string& name) {
    run_.reporter.report(kError, "Can't read '%s' (%s)", name.c_str(), std::strerror(read_error_));
    return Status(Status::kCannotOpen, name, read_error_);
  }

  // A line as File::get_line reads it; whole() while lines follow. A failed
  // read is kept in read_error_.
  bool next_line(File& file, char* line, int size) {
    const ReadResult got = file.get_line(line, size);
    if (got.failed()) read_error_ = got.error();
    return got.whole();
  }

  // Reads lines up to and including the first that begins with the keyword;
  // false when the file ends (or a read fails) first.
  bool skip_past(File& file, std::string_view keyword) {
    char line[kReadSize];
    while (next_line(file, line, sizeof line)) {
      if (begins(line, keyword)) return true;
    }
    return false;
  }

  // Renders the line; the caller receives it translated, or as it stands
  // when its translation overran.
  void translate(std::span<char, kTemplateLineSize> line) {
    translate_at_variables(*translation_, info_, line, true);
    if (run_.caller_output && line[0] != '\0') run_.caller_output(line.data());
  }

  // The form lines after BEGIN_FORM up to END_FORM or the end of the file,
  // each translated into the window; their count.
  int show_form(File& file) {
    if (!skip_past(file, "BEGIN_FORM")) return 0;
    int count = 0;
    char line[kTemplateLineSize];
    while (next_line(file, line, kReadSize) && !begins(line, "END_FORM")) {
      translate(line);
      ++count;
    }
    return count;
  }

  // The 14 response lines after BEGIN_RESPONSES into the slots; whether the
  // END_RESPONSES line follows them.
  bool read_responses(File& file) {
    skip_past(file, "BEGIN_RESPONSES");
    for (int test = 0; test < kTestCount; ++test) {
      ResponseSlot& slot = (*slots_)[test];
      next_line(file, slot.first, kResponseReadSize);
      next_line(file, slot.second, kResponseReadSize);
    }
    char line[kReadSize];
    return next_line(file, line, sizeof line) && begins(line, "END_RESPONSES");
  }

  // Each test's first response line at its marker, unless the online test
  // mode leaves the test out; a test without a marker shows nothing but
  // still takes its time.
  void show_responses() {
    for (int test = 0; test < kTestCount; ++test) {
      if (!shown_in(kTests[test].shown, run_.online_test_mode)) continue;
      run_.state.caller.operation_text = kTests[test].operation_text;
      const ResponseSlot& slot = (*slots_)[test];
      char line[kTemplateLineSize];
      std::snprintf(line, sizeof line, "@->%02d%02d%s", slot.row, slot.col, slot.first);
      translate(line);
      if (run_.between_responses) run_.between_responses();
    }
  }

  PreviewRun& run_;
  const UploadFileInfo info_;
  std::unique_ptr<char[]> work_area_;
  std::unique_ptr<ResponseSlots> slots_;
  std::optional<Translation> translation_;
  int read_error_ = 0;  // errno of the first read of the template that failed
};

}  // namespace

UploadFileInfo sample_upload_file(const DateTime& today) {
  UploadFileInfo info;
  std::strcpy(info.file_name, "UPLOAD.ZIP");
  std::strcpy(info.old_ext, "ZIP");
  std::strcpy(info.new_ext, "ZIP");
  info.old_size = 131072;
  info.new_size = 129024;
  info.file_count = 10;
  info.byte_count = 524288;
  info.image_width = 1024;
  info.image_height = 768;
  info.bits_per_pixel = 24;
  info.oldest_date = dos_date(today);
  info.newest_date = dos_date(today);
  return info;
}

Status preview_template(PreviewRun& run, std::string_view file) {
  return Preview(run).show(file);
}

}  // namespace qat
