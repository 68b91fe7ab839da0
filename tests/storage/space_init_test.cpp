// The initial tablespaces of a node: "datafile.ini" sections and their
// limits, default names and numbers, an existing file skipping its space,
// a data directory ending in a slash, and undo spaces added later.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "storage/space/space_init.h"
#include "storage_env.h"

namespace {

class InitSpaces : public ::testing::Test {
 protected:
  StorageEnv env_;
  void SetUp() override {
    def_data_space_size = def_temp_space_size = def_undo_space_size = 8;
    def_file_step_size = 8;
    init_data_space_num = 4;
    init_temp_space_num = 2;
    init_undo_space_num = 2;
    use_undo_space = 1;
    all_space_num = 0;
  }
  std::string file_of(const char *space) {
    Tablespace *ts = find_tablespace(space);
    return ts ? ts->files->path : "<none>";
  }
  int number_of(const char *space) {
    Tablespace *ts = find_tablespace(space);
    return ts ? ts->number : -1;
  }
};

// Asks the operating system, so it needs a real path from env_.os and also sees files that no
// tablespace owns.
bool stat_exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

}  // namespace

TEST_F(InitSpaces, Defaults_NamesAndNumbers) {
  ZM_OK(create_basic_tablespaces());
  // After the fixed 1, 257 and 258, numbers run on through data, temporary and undo spaces: four
  // data spaces take 259 to 262, so TEMP1 is 263 and UNDO1 is 265.
  struct Case {
    const char *name;
    int number;
    const char *file;
  } cases[] = {
      {"GSYS1", 1, "/CATA/GSYS1.SYS"},    {"LSYS1", 258, "/CATA/LSYS1.SYS"},
      {"UNDO_SYS", 257, "/CATA/UNDO.SYS"}, {"DATA1", 259, "/DATA/DATA1.DBF"},
      {"DATA4", 262, "/DATA/DATA4.DBF"},   {"TEMP1", 263, "/TEMP/TEMP1.DBF"},
      {"TEMP2", 264, "/TEMP/TEMP2.DBF"},   {"UNDO1", 265, "/UNDO/UNDO1.DBF"},
      {"UNDO2", 266, "/UNDO/UNDO2.DBF"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(number_of(c.name), c.number) << c.name;
    EXPECT_EQ(file_of(c.name), c.file) << c.name;
  }
  Tablespace *d = find_tablespace("DATA1");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->files->max_size, -1);
  // The setting is in megabytes while the file keeps bytes: 8 becomes 8 * MB.
  EXPECT_EQ(d->files->step, 8 * MB);
  EXPECT_EQ(data_space_num, 4);
  EXPECT_EQ(temp_space_num, 2);
  EXPECT_EQ(undo_space_num, 2);
  EXPECT_EQ(sys_space, find_tablespace("LSYS1"));
}

TEST_F(InitSpaces, DatafileIni_SectionsAndLimits) {
  std::string ini = "/DATA/PRE1.DBF  /DATA/PRE2.DBF\r\n#TEMP_FILES\t/TEMP/T_A.DBF\n/TEMP/T_B.DBF\n#data_files ";
  // This adds 31 paths to the two before the first section, 33 in all, so P32 becomes DATA32 and
  // P33 is left over.
  for (int i = 3; i <= 33; ++i) ini += "/DATA/P" + std::to_string(i) + ".DBF ";
  ini += "#UNDO_FILES";   // no paths: the settings decide
  write_file("SETUP/datafile.ini", ini);
  // Listed paths outweigh this count: 32 data spaces come out although it asks for one.
  init_data_space_num = 1;
  ZM_OK(create_basic_tablespaces());
  EXPECT_EQ(file_of("DATA1"), "/DATA/PRE1.DBF") << "paths before any section are data files";
  EXPECT_EQ(file_of("DATA2"), "/DATA/PRE2.DBF");
  EXPECT_EQ(file_of("DATA3"), "/DATA/P3.DBF") << "lower-case section word";
  EXPECT_EQ(file_of("DATA32"), "/DATA/P32.DBF");
  EXPECT_EQ(find_tablespace("DATA33"), nullptr) << "a 33rd path is ignored";
  EXPECT_FALSE(stat_exists(env_.os("XHOME/DATA/P33.DBF")));
  EXPECT_EQ(file_of("TEMP1"), "/TEMP/T_A.DBF");
  EXPECT_EQ(file_of("TEMP2"), "/TEMP/T_B.DBF");
  EXPECT_EQ(temp_space_num, 2);
  EXPECT_EQ(file_of("UNDO1"), "/UNDO/UNDO1.DBF") << "empty section: default names";
  EXPECT_EQ(undo_space_num, 2);
}

TEST_F(InitSpaces, OnlyTempSection_DataSpacesByDefault) {
  write_file("SETUP/datafile.ini", "#TEMP_FILES /TEMP/X1.DBF /TEMP/X2.DBF");
  init_data_space_num = 2;
  ZM_OK(create_basic_tablespaces());
  EXPECT_EQ(file_of("TEMP1"), "/TEMP/X1.DBF");
  EXPECT_EQ(file_of("TEMP2"), "/TEMP/X2.DBF");
  EXPECT_EQ(file_of("DATA1"), "/DATA/DATA1.DBF");
  EXPECT_EQ(file_of("DATA2"), "/DATA/DATA2.DBF");
  EXPECT_EQ(data_space_num, 2);
}

TEST_F(InitSpaces, ExistingFileSkipsItsSpace) {
  write_file(env_.os("XHOME/DATA/DATA2.DBF"), "old");
  ZM_OK(create_basic_tablespaces());
  EXPECT_NE(find_tablespace("DATA1"), nullptr);
  // The gap stays: DATA3 and DATA4 keep their names, and no other file is tried for DATA2.
  EXPECT_EQ(find_tablespace("DATA2"), nullptr);
  EXPECT_NE(find_tablespace("DATA3"), nullptr);
  EXPECT_NE(find_tablespace("DATA4"), nullptr);
  EXPECT_EQ(read_file(env_.os("XHOME/DATA/DATA2.DBF")), "old") << "never overwritten";
}

TEST_F(InitSpaces, DataDirWithSlash_NoDoubleSlash) {
  const char *saved = g_data_dir;
  g_data_dir = "/DATA/";
  init_data_space_num = 1;
  ZM_OK(create_basic_tablespaces());
  g_data_dir = saved;
  EXPECT_EQ(file_of("DATA1"), "/DATA/DATA1.DBF");
}

TEST_F(InitSpaces, UndoSpacesAddedLater) {
  use_undo_space = 0;
  ZM_OK(create_basic_tablespaces());
  EXPECT_EQ(undo_space_num, 0);
  EXPECT_EQ(undo_sys_space, nullptr);
  use_undo_space = 1;
  write_file("SETUP/datafile.ini", "#UNDO_FILES /UNDO/U_ONLY.DBF");
  ZM_OK(create_undo_tablespaces());
  EXPECT_EQ(number_of("UNDO_SYS"), 257);
  EXPECT_EQ(file_of("UNDO1"), "/UNDO/U_ONLY.DBF");
  // One listed path gives one undo space, although init_undo_space_num is 2.
  EXPECT_EQ(undo_space_num, 1);
}
