// Test fixture for the session rooms: scratch drives C: and D: as the
// session's file system, QATSM's home in C:\QAT\ with the built QATSM.HLP, a
// fake clock, and a headless Ui installed in the fixture's own session_, whose stop is
// stop_'s. Tests script keys on driver_ and read the session log with session_log_text().
#ifndef QAT_MANAGER_SESSION_SESSION_TEST_FIXTURE_H_
#define QAT_MANAGER_SESSION_SESSION_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "formats/config_record.h"
#include "manager/session/session.h"
#include "platform/clock.h"
#include "platform/stop_token.h"
#include "platform/testing/scratch_drives.h"
#include "ui/headless_driver.h"
#include "ui/ui.h"

namespace qat {

class SessionTest : public ::testing::Test, public ScratchDrives {
 protected:
  SessionTest() : ScratchDrives(&clock_) {}
  void SetUp() override {
    make_host_dir("c/QAT");
    std::filesystem::copy_file(QATSM_HLP_PATH, host("c/QAT/QATSM.HLP"));
    Session& s = session_;
    ASSERT_TRUE(s.help.open(fs(), "C:\\QAT\\QATSM.HLP"));
    s.fs = &fs();
    s.home_dir = "C:\\QAT\\";
    s.start_dir = "C:\\";
    s.config.date_separator = '-';
    s.config.time_separator = ':';
    s.stop = stop_.token();
    ui_ = std::make_unique<ui::Ui>(driver_, s.stop);
    s.ui = ui_.get();
  }

  // A site's configuration C:\QAT\QAT.CFG of the current format, its disk
  // log C:\QAT\QAT.LOG and its work directory C:\QAT\WORK\, then what
  // `edit` sets.
  void write_config(const char* magic = kConfigMagic,
                    const std::function<void(ConfigRecord&)>& edit = nullptr) {
    ConfigRecord c{};
    std::memcpy(c.magic, magic, 5);
    std::strcpy(c.log_file, "C:\\QAT\\QAT.LOG");
    std::strcpy(c.archive_work_dir, "C:\\QAT\\WORK\\");
    c.disk_buffer_size = 8192;
    c.time_separator = ':';
    c.date_separator = '-';
    if (edit) edit(c);
    write_host("c/QAT/QAT.CFG", std::string(reinterpret_cast<const char*>(&c), sizeof c));
  }

  // Opens a session log in C:\ as start_session does.
  void open_session_log() {
    Session& s = session_;
    s.session_log_path = "C:\\$QATSM.LOG";
    s.session_log = fs().open(s.session_log_path, "w+t", Share::deny_all);
    ASSERT_TRUE(s.session_log);
  }

  std::string session_log_text() {
    session_.session_log->flush();
    return read_host("c/$QATSM.LOG");
  }

  FakeClock clock_;
  StopSource stop_;
  ui::HeadlessDriver driver_;
  std::unique_ptr<ui::Ui> ui_;
  Session session_;
};

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_SESSION_TEST_FIXTURE_H_
