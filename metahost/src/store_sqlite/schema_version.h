// Which index databases this program reads and writes, by the version kept
// in the database (PRAGMA user_version) and its mark (PRAGMA application_id).
#pragma once

namespace metahost::index {

// The schema version this program writes. An older database is upgraded in
// place when opened for writing; a newer one is refused.
inline constexpr int kSchemaVersion = 7;
// The oldest version read without an upgrade: its values are laid out as
// this program's queries read them (later versions only add what a file's
// record holds).
inline constexpr int kOldestReadVersion = 3;

// Marks a database as this program's index.
inline constexpr int kApplicationId = 0x4d48'4958;

}  // namespace metahost::index
