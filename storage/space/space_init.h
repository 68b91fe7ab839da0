// The initial tablespaces of a node, made on its first start (and the undo
// spaces when they are switched on later). Their number and files come
// from "./SETUP/datafile.ini" when it lists them, else from the settings
// init_data_space_num, init_temp_space_num and init_undo_space_num.
//
// datafile.ini: words separated by blanks, tabs and line ends (at most
// 270 characters each). "#DATA_FILES", "#TEMP_FILES" and "#UNDO_FILES"
// (any case) start a section; every other word is a database path of the
// next space of that section (words before any section word are data
// files); a section keeps its first 32 paths.
//
//   space      kind file (default)              max           size / step
//   GSYS%d     0    /CATA/GSYS%d.SYS            unlimited     8 MiB / 8 MiB
//   LSYS1      1    /CATA/LSYS1.SYS             unlimited     8 MiB / 8 MiB
//   UNDO_SYS   5    /CATA/UNDO.SYS              unlimited     8 MiB / 8 MiB
//   DATA%d     2    /DATA/DATA%d.DBF            max_file_size def_data_space_size / def_file_step_size
//   TEMP%d     4    /TEMP/TEMP%d.DBF            max_file_size def_temp_space_size / def_file_step_size
//   UNDO%d     3    /UNDO/UNDO%d.DBF            unlimited     def_undo_space_size / def_file_step_size
// Numbers: GSYS spaces from 1, the local spaces from 258, UNDO_SYS 257. An
// existing file is never overwritten: its space is skipped.
//
// Runs on the start-up thread only.
#pragma once

void create_basic_tablespaces();
void create_undo_tablespaces();
void create_gsys_spaces();
void create_lsys_spaces();
void create_undo_sys_space();
// paths: up to 32 database paths, a null entry (or n beyond the array's
// count) meaning the default name.
void create_data_spaces(char **paths, int count);
void create_temp_spaces(char **paths, int count);
void create_undo_data_spaces(char **paths, int count);
