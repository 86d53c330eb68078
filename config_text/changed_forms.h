// An import as QATSM's forms store it: each form whose fields a text
// changed derives its values as if the sysop had edited it and kept it with
// F10 (manager/config/config_derivations.h); a form the text left alone is
// not touched, so exporting and importing again changes no byte.
//
//   const ConfigRecord before = config;
//   const std::vector<UploadDirRecord> before_directories = directories;
//   if (!import_configuration(text, config, directories)) {
//     derive_changed_forms(before, config, before_directories, directories);
//   }
#ifndef QAT_CONFIG_TEXT_CHANGED_FORMS_H_
#define QAT_CONFIG_TEXT_CHANGED_FORMS_H_

#include <span>

#include "formats/config_record.h"

namespace qat {

// A form changed when a byte of one of its fields differs from `before`: the
// fields whose note names the form (field_notes.h), the derived ones too, in
// every entry of the archiver and tester tables. A directory changed when
// no directory of `before_directories` is the same record byte for byte (a
// new one, or one the text edited). Where the text gives a derived field, or
// one the derivation empties, a value of its own, the derivation wins, as on
// the screen.
void derive_changed_forms(const ConfigRecord& before, ConfigRecord& config,
                          std::span<const UploadDirRecord> before_directories,
                          std::span<UploadDirRecord> directories);

}  // namespace qat

#endif  // QAT_CONFIG_TEXT_CHANGED_FORMS_H_
