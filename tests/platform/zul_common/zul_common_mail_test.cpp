// The common library's access helpers: one-time passwords from random
// bytes, notifications appended to the outbox file (and kept nowhere else),
// and the clock that tests can set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>

#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zul_common.h"
#include "zul_common_access.h"

namespace {

using velmar_test::VelmarTest;

class ZulCommonMail : public VelmarTest {
 protected:
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static unsigned mode_of(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0xFFFF;
  }
};

TEST_F(ZulCommonMail, PasswordsComeFromRandomBytesNotFromTheSeed) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string password = ZUL_COMMON_SECURITY::gen_password("Email: a, ID: 0, Time: 00", 7, 32, true, true, true);
    ASSERT_EQ(password.size(), 32u);
    EXPECT_EQ(password.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789"),
              std::string::npos)
        << password;
    seen.insert(password);
  }
  EXPECT_EQ(seen.size(), 20u) << "the same seed and number must not give the same password";
  EXPECT_EQ(ZUL_COMMON_SECURITY::gen_password("s", 1, 12, false, false, true).find_first_not_of("23456789"),
            std::string::npos);
  EXPECT_EQ(ZUL_COMMON_SECURITY::gen_password("s", 1, 32, false, false, false), "");
  EXPECT_EQ(ZUL_COMMON_SECURITY::gen_password("s", 1, 0, true, true, true), "");
}

TEST_F(ZulCommonMail, NotificationsAreAppendedToTheOutboxOnlyItsOwnerReads) {
  const std::string outbox = temp_dir() + "outbox";
  // The mail domain is the installation's, like the outbox: a caller's,
  // given as a host value or in the environment, would send the passwords
  // of others elsewhere and counts for nothing.
  use_installation({{"VELMAR_MAIL_OUTBOX", outbox}, {"VELMAR_MAIL_DOMAIN", "example.test"}});
  cfg_set_value("VELMAR_MAIL_DOMAIN", "evil.example");
  ::setenv("VELMAR_MAIL_DOMAIN", "evil.example", 1);
  ASSERT_TRUE(ZUL_COMMON::send_auto_email_file(
      {ZUL_COMMON_INI_EMAIL_ADDR_ENUM_SENDER, ZUL_COMMON_INI_EMAIL_ADDR_ENUM_REPLY_TO,
       ZUL_COMMON_INI_EMAIL_ADDR_ENUM_SECURITY_OFFICERS},
      "Subject one", "Body one", false, "", {"first.last"}, {}));
  EXPECT_EQ(mode_of(outbox), 0600u);
  use_installation({{"VELMAR_MAIL_OUTBOX", outbox}});
  ::chmod(outbox.c_str(), 0644);
  const bool second = ZUL_COMMON::send_auto_email_file({ZUL_COMMON_INI_EMAIL_ADDR_ENUM_DEVELOPERS}, "Two",
                                                       "Line 1\nLine 2", true, "", {"u1", "u2"}, {});
  ::unsetenv("VELMAR_MAIL_DOMAIN");
  cfg_remove_value("VELMAR_MAIL_DOMAIN");
  ASSERT_TRUE(second);
  EXPECT_EQ(mode_of(outbox), 0600u) << "a widened outbox is narrowed again";
  EXPECT_EQ(read(outbox),
            "From: velmar\nGroups: 8 7 3\nTo: first.last@example.test\nSubject: Subject one\n\nBody one\n.\n"
            "From: velmar\nGroups: 0\nTo: u1 u2\nSubject: Two\n\nLine 1\nLine 2\n.\n");
  EXPECT_TRUE(ZUL_COMMON::get_notifications().empty()) << "a mail in the outbox is kept nowhere else";

  // An outbox that cannot be written is a failed mail, with a line that names
  // it and says why; a link is never followed, nor a FIFO waited on. None
  // configured sends nothing anywhere.
  const std::string target = temp_dir() + "target";
  std::ofstream(target) << "kept\n";
  const std::string fifo = temp_dir() + "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(target, temp_dir() + "link");
  std::filesystem::create_directory(temp_dir() + "folder");
  const std::pair<std::string, std::string> unwritable[] = {
      {temp_dir() + "missing/outbox", "cannot write the outbox \"" + temp_dir() + "missing/outbox\": No such file or directory"},
      {temp_dir() + "folder", "cannot write the outbox \"" + temp_dir() + "folder\": Is a directory"},
      {temp_dir() + "link", "the outbox \"" + temp_dir() + "link\" is a symbolic link, which is not followed"},
      {fifo, "cannot write the outbox \"" + fifo + "\": No such device or address"},
  };
  for (const auto& [path, why] : unwritable) {
    use_installation({{"VELMAR_MAIL_OUTBOX", path}});
    std::string failure;
    // A send that waits on the FIFO fails here in seconds, not at CTest's
    // timeout; a reader of the FIFO then lets its open return, so that the
    // test ends.
    auto sent = std::async(std::launch::async, [&] {
      return ZUL_COMMON::send_auto_email_file({}, "S", "B", false, "", {"u"}, {}, &failure);
    });
    if (sent.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the send waits on the outbox " << path;
      const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
      sent.wait();
      if (reader >= 0) ::close(reader);
    }
    EXPECT_FALSE(sent.get()) << path;
    EXPECT_EQ(failure, why);
  }
  EXPECT_EQ(read(target), "kept\n");
  use_installation({{"VELMAR_MAIL_OUTBOX", ""}});
  EXPECT_TRUE(ZUL_COMMON::send_auto_email_file({}, "S", "B", false, "", {"u"}, {}));
  EXPECT_EQ(ZUL_COMMON::get_notifications().size(), 1u) << "without an outbox it is recorded in memory";
}

// The outbox stands in for the mail system: only the installation names it
// (a relative path from the installation's folder); a host value or the
// environment that names another is not read.
TEST_F(ZulCommonMail, OnlyTheInstallationNamesTheOutbox) {
  const std::string installation = use_installation({{"VELMAR_MAIL_OUTBOX", "mail/outbox"}});
  std::filesystem::create_directories(installation + "mail");
  const std::string elsewhere = temp_dir() + "mine";
  cfg_set_value("VELMAR_MAIL_OUTBOX", elsewhere);
  ::setenv("VELMAR_MAIL_OUTBOX", elsewhere.c_str(), 1);
  const bool sent = ZUL_COMMON::send_auto_email_file({}, "S", "B", false, "", {"u"}, {});
  ::unsetenv("VELMAR_MAIL_OUTBOX");
  EXPECT_TRUE(sent);
  EXPECT_EQ(read(installation + "mail/outbox"), "From: velmar\nGroups:\nTo: u\nSubject: S\n\nB\n.\n");
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  EXPECT_TRUE(ZUL_COMMON::get_notifications().empty());
}

TEST_F(ZulCommonMail, TestsCanSetTheClock) {
  const uint64_t before = ZUL_COMMON::get_nano_time();
  uint64_t now = 5;
  zul_common_set_nano_clock([&] { return now; });
  EXPECT_EQ(ZUL_COMMON::get_nano_time(), 5u);
  now = 122000000000ull;
  EXPECT_EQ(ZUL_COMMON::get_nano_time(), 122000000000ull);
  zul_common_set_nano_clock({});
  EXPECT_GE(ZUL_COMMON::get_nano_time(), before);
}

}  // namespace
