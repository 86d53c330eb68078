// The process data file: one record for each file that lies in the upload
// directories, naming the file, its old extension and its upload directory,
// with three flags that only the upload processor sets. A plain sequence of
// 20-byte records with no header.
//
//   Status result = initialize_process_data(op, session.config_path);  // menu and -I
//   std::vector<ProcessDataRecord> records;                  // the edit list
//   if (load_process_data_for_edit(op, &records).ok()) ...
//   Status result = remove_process_data_records(op, tagged);  // rows tagged in it
//
// Both rewrites build the new file beside the old one under a work name of
// their own and rename it over the old one only when it is complete, with
// the old file held against all other programs meanwhile: a failure at any
// moment leaves the old file byte for byte or the whole new one, and no
// work file left by an earlier run is ever read. The old file keeps a
// second name through the rename; what the board wrote to it there after
// the read, when a run ended before it removed that name, is carried into
// the file by the next run that lists, rebuilds or edits it, before it
// reads the file; a carry that cannot be done stops that run (said).
#ifndef QAT_MANAGER_PROCDATA_PROCESS_DATA_H_
#define QAT_MANAGER_PROCDATA_PROCESS_DATA_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/session/engine_context.h"
#include "manager/session/status.h"
#include "platform/file.h"

namespace qat {

#pragma pack(push, 1)
struct ProcessDataRecord {
  char name[13];          //  0: upper case, 8.3 form, NUL-filled
  char old_extension[4];  // 13: what follows the name's first ".", NUL-filled
  uint16_t directory;     // 17: upload directory number, 1 for the first
  uint8_t flags;          // 19: bit 0 F, bit 1 P, bit 2 S
};
#pragma pack(pop)
static_assert(sizeof(ProcessDataRecord) == 20);
static_assert(offsetof(ProcessDataRecord, old_extension) == 13);
static_assert(offsetof(ProcessDataRecord, directory) == 17);
static_assert(offsetof(ProcessDataRecord, flags) == 19);

// The edit list holds at most this many records.
inline constexpr size_t kMaxEditedRecords = 2200;

// The record of a file found in an upload directory, flags 0; nullopt when
// the name does not fit the record (more than 12 characters, or more than 3
// after its first ".").
std::optional<ProcessDataRecord> process_data_record(std::string_view name, uint16_t directory);
// The edit list's line of a record: " %-12s %3d %3s %c %c %c ", the flags
// F, P, S as "Y" when set and "n" when clear.
std::string process_data_line(const ProcessDataRecord& record);
// Every whole record from the file's position to its end; nullopt with
// errno set when a read fails.
std::optional<std::vector<ProcessDataRecord>> read_process_data(File& file);

// Builds the process data file (process_data_file of the configuration)
// afresh from the upload directories listed in the configuration file at
// config_path. Problems are reported; when it fails the old file stays and
// the status says why: kCannotOpen (the old file is held by another program,
// its new version cannot be made, or the configuration file cannot be
// read), kCannotWrite.
Status initialize_process_data(const EngineContext& op, std::string_view config_path);

// How reading the records for the edit ended besides a failure of the file
// (Result, status.h).
enum class EditListing {
  kListed,
  kEmpty,     // the file holds no record
  kTooLarge,  // more than kMaxEditedRecords records
};
using EditListingResult = Result<EditListing>;

// Reads the records to list for the edit into *records. Reported when it
// does not: Status::kCannotOpen, else EditListing::kEmpty or kTooLarge.
EditListingResult load_process_data_for_edit(const EngineContext& op,
                                             std::vector<ProcessDataRecord>* records);
// Rewrites the file without the records at the tagged positions (from 0, as
// listed), logging each one deleted. Records the processor appended since
// the list was read are kept. Reported when it fails, and the file stays:
// kCannotOpen, kCannotWrite.
Status remove_process_data_records(const EngineContext& op, const std::vector<int>& tagged);

}  // namespace qat

#endif  // QAT_MANAGER_PROCDATA_PROCESS_DATA_H_
