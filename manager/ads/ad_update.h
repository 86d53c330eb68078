// Adding ad files to the BBS ad database, and merging a pre-built database
// into it: the operations of the BBS ad submenu.
//
//   AdUpdateResult result = update_ad_database(op, buffer, "C:\\ADS\\*.*", true);  // add
//   AdUpdateResult result = update_ad_database(op, buffer, "C:\\IN\\BBSADS.DB", false);
//
// The database (bbs_ad_database of the configuration) is rebuilt in a work
// file beside it, put on the disk and renamed over it, so that an update
// that fails or is killed leaves the old database byte for byte or the whole
// new one; it is held open against all other programs from its check to the
// rename. A new database is always written whole (tag, records, trailer),
// also when nothing was added to it. A rebuilt database that would hold more
// than kMaxAdRecords records is refused and the old one stays.
#ifndef QAT_MANAGER_ADS_AD_UPDATE_H_
#define QAT_MANAGER_ADS_AD_UPDATE_H_

#include <span>
#include <string_view>

#include "manager/session/engine_context.h"
#include "manager/session/status.h"

namespace qat {

// How an update ended besides a failure of a file (Result, status.h).
enum class AdUpdateOutcome {
  kDone,
  kValidationFailed,  // the database's trailer does not match its contents
  kTooLarge,          // more than kMaxAdRecords records: the old database stays
  kNothingAdded,      // no record was added; a new database is created all the same
};
using AdUpdateResult = Result<AdUpdateOutcome>;

// Adds the ad files that match `source` (wildcards allowed; a relative path
// is taken from the current directory of its drive), or merges the "AD03" or
// "AD02" database `source`. Files are read through the buffer (the submenu's
// disk buffer; empty: a buffer of its own). Its window shows the progress and
// waits for the user at the end of a rebuild. Every problem is reported; the
// result says which stopped the update: Status::kCannotOpen (the database
// or the merge source), kCannotWrite (the new database was not put in
// place), kBadFormat (a wrong tag); else the outcome above.
AdUpdateResult update_ad_database(const EngineContext& op, std::span<char> buffer,
                                  std::string_view source, bool adding);

}  // namespace qat

#endif  // QAT_MANAGER_ADS_AD_UPDATE_H_
