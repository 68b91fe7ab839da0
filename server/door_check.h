// The start-up check of the doors (test builds: ZAMO_DOOR_CHECK). A door
// slot whose owner has landed but still holds its default answers 245 or
// "none" to users, silently, when a registration is dropped or moved: the
// check refuses the start instead. Each checked table lists the slots
// whose owner has not landed, with that owner; every other slot must
// differ from the table's default.
//
// Checked: the tables listed in door_check.cpp `start_door_tables`. Each
// exposes its installed value and, where they are not null, its defaults:
// `T name_now()` and `T name_defaults()` beside its setter (tables that
// had a getter or a global keep it). One-function doors count as tables
// of one slot, named by their setters. Tables no product code fills yet
// ("Filled by: nothing yet", each naming the subsystem it waits for) and
// seams only tests replace ("Filled by: none") are not listed. When an
// owner lands, its slots leave the not-landed lists there, and the start
// fails until the owner's filler fills them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A slot whose owner has not landed: its offset in the table.
struct NotLandedSlot {
  size_t offset;
  const char *slot;
  const char *owner;
};

// One door table as installed and as its default, both `size` bytes of
// function pointers, copied when the check is built.
struct DoorTableCheck {
  const char *table;
  std::vector<unsigned char> installed;
  std::vector<unsigned char> defaults;
  size_t size;
  std::vector<NotLandedSlot> not_landed;
};

// Builds the check of a table from its installed value and its default.
template <class T>
DoorTableCheck door_table_check(const char *name, const T &installed, const T &defaults,
                                std::vector<NotLandedSlot> not_landed) {
  static_assert(sizeof(T) % sizeof(void *) == 0, "a door table holds only function pointers");
  const auto *i = reinterpret_cast<const unsigned char *>(&installed);
  const auto *d = reinterpret_cast<const unsigned char *>(&defaults);
  return DoorTableCheck{name, std::vector<unsigned char>(i, i + sizeof(T)),
                        std::vector<unsigned char>(d, d + sizeof(T)), sizeof(T), std::move(not_landed)};
}

// The slots of `t` still at their default and not listed as not landed,
// as "Table slot #i" (i counted from 0 in declaration order).
std::vector<std::string> door_slots_left_at_default(const DoorTableCheck &t);

// The check of the tables above against what start-up installed: the
// faults, empty when every landed slot is filled.
std::vector<std::string> check_start_doors();
