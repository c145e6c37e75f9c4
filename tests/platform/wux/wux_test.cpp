// The base stand-ins: configuration lookup order and the settings file, folders, paths, streams, formatting.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "awkward_files_test_support.h"
#include "devdb_test_support.h"
#include "file_modes_test_support.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_gen.h"
#include "wux_gen_root.h"
#include "wux_kfz.h"
#include "wux_mem.h"

namespace {

using velmar_test::VelmarTest;

class WuxTest : public VelmarTest {};

TEST_F(WuxTest, ConfigurationLookupOrder) {
  write_file("velmar.ini", "# comment\nVX_ONE = from-ini\nVX_TWO=ini-two\nVX_NUM=0x10\nVX_SW=yes\nbroken line\n");
  gen_set_installation_root(temp_dir());
  cfg_reload_ini();
  EXPECT_EQ(cfg_get_value("VX_ONE"), "from-ini");
  EXPECT_EQ(cfg_get_int_value("VX_NUM", 3), 16);
  EXPECT_TRUE(cfg_is_on("VX_SW", false));
  EXPECT_EQ(cfg_get_value("VX_MISSING"), "");
  EXPECT_EQ(cfg_get_int_value("VX_MISSING", 975), 975);
  EXPECT_EQ(cfg_get_int_value("VX_ONE", 7), 7) << "not a number gives the default";

  setenv("VX_TWO", "from-env", 1);
  EXPECT_EQ(cfg_get_value("VX_TWO"), "from-env");
  cfg_set_value("VX_TWO", "from-host");
  EXPECT_EQ(cfg_get_value("VX_TWO"), "from-host");
  cfg_remove_value("VX_TWO");
  EXPECT_EQ(cfg_get_value("VX_TWO"), "from-env");
  unsetenv("VX_TWO");
  EXPECT_EQ(cfg_get_value("VX_TWO"), "ini-two");
  cfg_reload_ini();
}

// A velmar.ini that is there but cannot be read is an internal error naming
// it at each lookup that reaches it, never silence (a FIFO there blocked
// the process forever). Values set by the host or the environment still
// answer without it; an absent file is no settings, and one of exactly the
// bound's size is read.
TEST_F(WuxTest, SettingsFileThatCannotBeReadIsAnError) {
  const std::string path = temp_dir() + "velmar.ini";
  gen_set_installation_root(temp_dir());
  cfg_reload_ini();
  EXPECT_EQ(cfg_get_int_value("VX_ABSENT", 4), 4) << "no velmar.ini: no settings";
  EXPECT_EQ(cfg_settings_file_error(), "");

  struct Case {
    const char* kind;
    std::function<void()> make;
    std::string error;
    bool by_mode = false;  // refused by the file's mode, which root meets only without its capabilities
  };
  const Case cases[] = {
      {"FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
       "Settings file " + path + " is a FIFO, not a regular file"},
      {"folder", [&] { std::filesystem::create_directories(path); },
       "Settings file " + path + " is a folder, not a regular file"},
      // Refused from its size: a 3 GB file is never read into memory.
      {"3 GB", [&] { awkward_files::sparse(path, uint64_t{3} << 30); },
       "Settings file " + path + " has 3221225472 bytes, more than the 1048576 a settings file may have"},
      // The bound itself is a file's size that is taken (no error).
      {"1 MiB", [&] { write_file("velmar.ini", "VX_ONE=1\n#" + std::string((1 << 20) - 11, '-') + "\n"); }, ""},
      {"1 MiB and a byte",
       [&] { write_file("velmar.ini", "VX_ONE=1\n#" + std::string((1 << 20) - 10, '-') + "\n"); },
       "Settings file " + path + " has 1048577 bytes, more than the 1048576 a settings file may have"},
      {"no read permission",
       [&] {
         write_file("velmar.ini", "VX_ONE=1\n");
         std::filesystem::permissions(path, std::filesystem::perms::none);
       },
       "Settings file " + path + " cannot be read: Permission denied", true},
  };
  std::string not_run;
  for (const Case& c : cases) {
    std::filesystem::remove_all(path);
    c.make();
    cfg_reload_ini();
    std::optional<file_modes::owner_only> owner;
    if (c.by_mode) {
      owner.emplace(true);
      ASSERT_EQ(owner->error(), "");
      // Root without its capabilities enters only folders whose modes let it
      // in (not another user's home above the checkout, say): a refusal
      // there would not be the file's.
      struct stat folder {};
      if (::stat(temp_dir().c_str(), &folder) != 0) {
        not_run = c.kind + std::string(": ") + temp_dir() + " cannot be reached by its owner's permissions alone";
        continue;
      }
    }
    std::vector<std::string> errors;
    errors.push_back(velmar_test::internal_error_of([] { cfg_get_value("VX_ONE"); }));
    errors.push_back(velmar_test::internal_error_of([] { cfg_is_on("VX_ONE", true); }));
    errors.push_back(cfg_settings_file_error());  // the same, for a program's check before it starts
    cfg_set_value("VX_ONE", "host");
    setenv("VX_ENV", "env", 1);
    EXPECT_EQ(cfg_get_value("VX_ONE"), "host") << c.kind;
    EXPECT_EQ(cfg_get_value("VX_ENV"), "env") << c.kind;
    unsetenv("VX_ENV");
    cfg_remove_value("VX_ONE");
    owner.reset();
    for (const std::string& error : errors) EXPECT_EQ(error, c.error) << c.kind;
  }

  // Once the file is a readable one again, it is read.
  std::filesystem::remove_all(path);
  write_file("velmar.ini", "VX_ONE=1\n");
  cfg_reload_ini();
  EXPECT_EQ(cfg_get_value("VX_ONE"), "1");
  EXPECT_EQ(cfg_settings_file_error(), "");
  cfg_reload_ini();
  if (!not_run.empty()) GTEST_SKIP() << not_run;
}

TEST_F(WuxTest, FoldersFollowTheInstallationRoot) {
  gen_set_installation_root(temp_dir());
  std::string root = temp_dir().substr(0, temp_dir().size() - 1);
  EXPECT_EQ(gen_get_installation_root(), root);
  EXPECT_EQ(gen_get_device_db_fullpath(), root + "/devdb");
  EXPECT_EQ(gen_get_module_path(), root + "/bin/");
  std::string temp = gen_create_temp_file_with_extension(temp_dir(), "SQL", "sql");
  EXPECT_TRUE(FIO_FILE_SYSTEM::exists(temp));
  EXPECT_EQ(FIO_PATH(temp).extension(), "sql");
  EXPECT_TRUE(FIO_FILE_SYSTEM::remove(temp));
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(temp));
}

// The installation root comes from, in order: the host's override,
// VELMAR_HOME, the bundled installation beside the loaded library (none
// beside a test program), the program's default (the build tree's programs
// name the source tree's data/), and else nothing: no settings file, and an
// error saying where it looked for whatever needs a folder of the root.
TEST_F(WuxTest, InstallationRootOrder) {
  const char* home = std::getenv("VELMAR_HOME");
  const std::string saved_home = home != nullptr ? home : "";
  unsetenv("VELMAR_HOME");
  EXPECT_EQ(gen_find_installation_root(), velmar_test::bundled_root()) << "the build tree's default";

  gen_set_default_installation_root(temp_dir() + "default/");
  EXPECT_EQ(gen_find_installation_root(), temp_dir() + "default");
  setenv("VELMAR_HOME", (temp_dir() + "home//").c_str(), 1);
  EXPECT_EQ(gen_find_installation_root(), temp_dir() + "home");
  // A program checks the root before its work: a folder holding velmar.ini
  // and the device database, else one line naming it and what named it.
  EXPECT_EQ(gen_installation_error(),
            "The installation folder " + temp_dir() + "home (VELMAR_HOME) does not exist or is not a folder");
  std::filesystem::create_directories(temp_dir() + "home");
  EXPECT_EQ(gen_installation_error(),
            "The installation folder " + temp_dir() + "home (VELMAR_HOME) holds no velmar.ini: it is not an installation");
  write_file("home/velmar.ini", "# settings\n");
  EXPECT_EQ(gen_installation_error(), "The installation folder " + temp_dir() +
                                          "home (VELMAR_HOME) holds no device database folder devdb: it is not a "
                                          "whole installation");
  std::filesystem::create_directories(temp_dir() + "home/devdb");
  EXPECT_EQ(gen_installation_error(), "");
  gen_set_installation_root(temp_dir() + "override");
  EXPECT_EQ(gen_get_installation_root(), temp_dir() + "override");
  EXPECT_EQ(gen_installation_error(),
            "The installation folder " + temp_dir() + "override does not exist or is not a folder");
  gen_set_installation_root("");
  EXPECT_EQ(gen_get_installation_root(), temp_dir() + "home");
  setenv("VELMAR_HOME", "", 1);
  EXPECT_EQ(gen_get_installation_root(), temp_dir() + "default") << "an empty VELMAR_HOME names nothing";

  gen_set_default_installation_root("");
  EXPECT_EQ(gen_find_installation_root(), "");
  EXPECT_EQ(gen_installation_error().rfind("No installation root: VELMAR_HOME is not set and ", 0), 0u);
  cfg_reload_ini();
  EXPECT_EQ(cfg_get_int_value("VX_ABSENT", 4), 4) << "no root: no settings file, no error";
  for (const auto& needs_root : std::vector<std::function<void()>>{
           [] { gen_get_installation_root(); }, [] { gen_get_device_db_fullpath(); }, [] { gen_get_module_path(); }}) {
    const std::string error = velmar_test::internal_error_of(needs_root);
    EXPECT_EQ(error.rfind("No installation root: VELMAR_HOME is not set and /", 0), 0u) << error;
    EXPECT_NE(error.find(" holds no velmar.ini; set VELMAR_HOME to the installation folder"), std::string::npos)
        << error;
  }

  gen_set_default_installation_root(velmar_test::bundled_root());
  if (saved_home.empty()) {
    unsetenv("VELMAR_HOME");
  } else {
    setenv("VELMAR_HOME", saved_home.c_str(), 1);
  }
  cfg_reload_ini();
}

// The bundled installation beside a library: the folder at the installed
// data's place seen from the library's folder, only when it holds a
// velmar.ini file, found from a link to the library too.
TEST_F(WuxTest, BundledInstallationBesideTheLibrary) {
  std::error_code ec;
  EXPECT_EQ(std::filesystem::canonical(gen_loaded_library_file(), ec), std::filesystem::canonical("/proc/self/exe"))
      << "linked into the test program, the stand-in's file is the program";

  // Deep enough that the data's place stays inside the test's folder.
  const std::string lib_dir = temp_dir() + "p/q/r/s/t/lib/";
  const std::string library = write_file("p/q/r/s/t/lib/libvelmar.so.0.1", "");
  const std::filesystem::path data = std::filesystem::path(lib_dir) / VELMAR_DATA_FROM_LIBRARY_DIR;
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(temp_dir() + "elsewhere");
  const std::string link = temp_dir() + "elsewhere/libvelmar.so";
  std::filesystem::create_symlink(library, link);

  EXPECT_EQ(gen_installation_root_beside(library), "") << "no velmar.ini";
  std::filesystem::create_directory(data / "velmar.ini");
  EXPECT_EQ(gen_installation_root_beside(library), "") << "velmar.ini is a folder";
  std::filesystem::remove(data / "velmar.ini");
  std::ofstream(data / "velmar.ini") << "# settings\n";
  const std::string root = std::filesystem::canonical(data).string();
  EXPECT_EQ(gen_installation_root_beside(library), root);
  EXPECT_EQ(gen_installation_root_beside(link), root) << "beside the real file, not the link";
  EXPECT_EQ(gen_installation_root_beside(lib_dir + "missing.so"), "");
  EXPECT_EQ(gen_installation_root_beside(""), "");
}

TEST(WuxStrings, TrimCompareFormat) {
  EXPECT_EQ(gen_remove_leading_and_trailing_white_spaces(" \t a b \r\n"), "a b");
  // The view form trims alike, inside its source, without a copy.
  const std::string text = "\n x y\t";
  const std::string_view view = gen_trimmed(text);
  EXPECT_EQ(view, "x y");
  EXPECT_EQ(view.data(), text.data() + 2);
  EXPECT_EQ(gen_trimmed(" \t\r\n"), "");
  EXPECT_EQ(gen_trimmed(""), "");
  EXPECT_EQ(gen_stricmp("Bk5", "BK5"), 0);
  EXPECT_NE(gen_stricmp("bk5", "bk55"), 0);
  EXPECT_EQ(gen_strcmp("CMF", "CMF"), 0);
  EXPECT_EQ(MEM_DETAIL::stl_raw_sprintf("%s-%04X", "x", 42), "x-002A");
  EXPECT_EQ(MEM_DETAIL::stl_raw_sprintf("%s", std::string(2000, 'q').c_str()).size(), 2000u);
  EXPECT_EQ(MEM_DETAIL::stl_toupper("ab_c1"), "AB_C1");
  EXPECT_EQ(MEM_DETAIL::stl_tolower("AB_C1"), "ab_c1");
}

TEST(WuxPath, Parts) {
  FIO_PATH p("/a.b/c/design.final.sof");
  EXPECT_EQ(p.folder(), "/a.b/c/");
  EXPECT_EQ(p.filename(), "design.final.sof");
  EXPECT_EQ(p.stem(), "design.final");
  EXPECT_EQ(p.extension(), "sof");
  p.extension("pmsf");
  EXPECT_EQ(p.str(), "/a.b/c/design.final.pmsf");
  FIO_PATH none("/a.b/c/noext");
  EXPECT_EQ(none.extension(), "");
}

TEST_F(WuxTest, StreamsOverFiles) {
  std::string path = temp_dir() + "image.bin";
  {
    KFZ_ZOFSTREAM out(path);
    ASSERT_TRUE(out.is_open());
    out.write("\x00\x01\x02", 3);
    EXPECT_TRUE(out.close());
  }
  KFZ_ZIFSTREAM in(path, 0x21, nullptr, 16);
  char buffer[3] = {9, 9, 9};
  in.read(buffer, 3);
  EXPECT_TRUE(in.good());
  EXPECT_EQ(buffer[2], 2);
  KFZ_ZIFSTREAM missing(temp_dir() + "none.bin");
  EXPECT_TRUE(missing.fail());
}

}  // namespace
