#include "config_text/changed_forms.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "config_text/field_notes.h"
#include "formats/config_fields.h"
#include "manager/config/config_derivations.h"

namespace qat {
namespace {

// The forms that derive values, by the name their fields' notes give them.
// Each derivation changes fields of its own form only, so one form's
// derivation never makes another form look changed.
struct FormDerivation {
  std::string_view form;
  void (*derive)(ConfigRecord& config);
};
constexpr FormDerivation kFormDerivations[] = {
    {"A - General options", derive_general_options},
    {"E - Archivers", derive_archivers},
    {"G - Duplicate checking", derive_dup_parameters},
};

template <typename Record>
bool same_bytes(const Record& a, const Record& b, size_t offset, size_t size) {
  return std::memcmp(reinterpret_cast<const char*>(&a) + offset,
                     reinterpret_cast<const char*>(&b) + offset, size) == 0;
}

bool form_changed(std::string_view form, const ConfigRecord& before, const ConfigRecord& after) {
  return std::ranges::any_of(kConfigFields, [&](const ConfigField& field) {
    return form_of(field.name) == form && !same_bytes(before, after, field.offset, field.size());
  });
}

}  // namespace

void derive_changed_forms(const ConfigRecord& before, ConfigRecord& config,
                          std::span<const UploadDirRecord> before_directories,
                          std::span<UploadDirRecord> directories) {
  for (const FormDerivation& f : kFormDerivations) {
    if (form_changed(f.form, before, config)) f.derive(config);
  }
  for (UploadDirRecord& directory : directories) {
    const bool as_it_was = std::ranges::any_of(before_directories, [&](const UploadDirRecord& d) {
      return same_bytes(d, directory, 0, sizeof directory);
    });
    if (!as_it_was) derive_upload_directory(directory);
  }
}

}  // namespace qat
