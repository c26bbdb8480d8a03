// The metadata host's object library and runtime, as the plug-ins and the
// host program call it. One shared library per process provides it.
//
// Every host object is reference counted (atomically: the host may call
// plug-ins from many threads). A result is "new" (the caller releases it),
// "scoped" (the innermost open release scope of the calling thread releases
// it) or "shared" (interned, never freed; retain and release change nothing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host/importer_interface.h"

#define HOST_API extern "C" __attribute__((visibility("default")))

enum HostKind : int {
    HostKindUUID = 0,
    HostKindString,
    HostKindNumber,
    HostKindArray,
    HostKindDictionary,
    HostKindData,
    HostKindScope,
    HostKindCount
};

// --- Objects ---------------------------------------------------------------
HOST_API HostObject* host_retain(HostObject* object);  // same object, one reference more
HOST_API void host_release(HostObject* object);        // the last reference destroys it; null is ignored
HOST_API HostKind host_kind(const HostObject* object);
HOST_API ULONG host_retain_count(const HostObject* object);  // for tests; shared objects answer UINT32_MAX

// --- UUIDs -----------------------------------------------------------------
HOST_API HostObject* host_uuid_from_bytes(UUIDBytes bytes);  // new
HOST_API HostObject* host_uuid_from_text(HostObject* text);  // new; null when not 8-4-4-4-12 hex
HOST_API HostObject* host_uuid_constant(UUIDBytes bytes);    // shared
HOST_API Boolean host_equal(const HostObject* a, const HostObject* b);  // UUIDs: equal bytes
HOST_API UUIDBytes host_uuid_bytes(const HostObject* uuid);

// --- Strings ---------------------------------------------------------------
HOST_API HostObject* host_string_constant(const char* literal);  // shared, interned by text
HOST_API HostObject* host_string_from_utf8(const char* text);    // new; null unless well-formed UTF-8
// New string keeping a file name's bytes exactly, UTF-8 or not.
HOST_API HostObject* host_string_from_path(const char* pathBytes);
// Writes the text and a terminator; false when it is not UTF-8 or does not fit `capacity`.
HOST_API Boolean host_string_to_utf8(const HostObject* string, char* buffer, size_t capacity);
// The raw bytes (not terminated in general) and their count.
HOST_API const char* host_string_bytes(const HostObject* string, size_t* length);

// --- Numbers ---------------------------------------------------------------
HOST_API HostObject* host_number_from_int(int32_t value);  // scoped
HOST_API HostObject* host_number_new(int64_t value);       // new
HOST_API int64_t host_number_value(const HostObject* number);

// --- Arrays ----------------------------------------------------------------
HOST_API HostObject* host_array_new(uint32_t capacity);  // new, empty, mutable
HOST_API void host_array_append(HostObject* array, HostObject* value);  // the array holds a reference
HOST_API size_t host_array_count(const HostObject* array);
HOST_API HostObject* host_array_at(const HostObject* array, size_t index);  // borrowed

// --- Dictionaries (keys are strings, compared by their bytes) ---------------
HOST_API HostObject* host_dict_new(void);  // new, empty, mutable; insertion order is kept
HOST_API void host_dict_add(HostObject* dict, HostObject* key, HostObject* value);  // only when absent
HOST_API void host_dict_set(HostObject* dict, HostObject* key, HostObject* value);  // replaces
HOST_API size_t host_dict_count(const HostObject* dict);
HOST_API HostObject* host_dict_key_at(const HostObject* dict, size_t index);    // borrowed
HOST_API HostObject* host_dict_value_at(const HostObject* dict, size_t index);  // borrowed
HOST_API HostObject* host_dict_get(const HostObject* dict, const char* key);    // borrowed or null

// --- Diagnostics -----------------------------------------------------------
HOST_API void host_dump(const HostObject* object);  // description on the diagnostic stream
// The diagnostic stream, standard error by default (null sets it back). The
// stream stays the caller's: each dump goes into it as one piece, and reaches
// its file as the stream's buffering has it; on standard error at once.
HOST_API void host_set_diagnostic_stream(FILE* stream);
// Nonzero: dumps are dropped unwritten (and not even formatted), for a host
// whose diagnostics nobody reads.
HOST_API void host_set_diagnostics_discarded(int discarded);
HOST_API FILE* host_diagnostic_stream(void);

// --- Files -----------------------------------------------------------------
// Scoped buffer with the whole file; null for a missing, unreadable or non-regular
// file, and for one of 2^32 bytes or more (beyond the readers' 32-bit positions).
HOST_API HostObject* host_file_bytes(HostObject* path);
HOST_API const uint8_t* host_data_bytes(const HostObject* data);  // never null, also for length 0
// Why the calling thread's last host_file_bytes call for `path` since the
// last reset answered null (a terminated text), or null when none did. A host
// tells by it a file that it could not read from a file an importer declined.
HOST_API const char* host_file_failure(const HostObject* path);
HOST_API void host_file_failure_reset(void);
// The size and modification time (nanoseconds since the epoch) that the
// calling thread's last host_file_bytes call since the last reset found on
// the descriptor it opened, when that call was for `path`: 1 and both set;
// 0 when none got as far as that, or the last that did was for another file.
// A host takes them from the file as its importer was given it, with no
// stat of its own.
HOST_API int host_file_read_stat(const HostObject* path, int64_t* size, int64_t* mtime_ns);
HOST_API size_t host_data_length(const HostObject* data);
// For a host that bounds what the imports running at once hold: `take` is
// called on the importer's thread with the size of each file host_file_bytes
// is about to read or map, before it takes memory for it (and may wait);
// `give_back` with the same size once that buffer is released. Null hooks,
// the default, count nothing.
typedef void (*HostFileMemoryHook)(uint64_t bytes);
HOST_API void host_set_file_memory_hooks(HostFileMemoryHook take, HostFileMemoryHook give_back);

// --- Release scopes (per thread, nesting) ----------------------------------
HOST_API HostObject* host_release_scope(void);               // opens a scope
HOST_API void host_release_scope_close(HostObject* scope);   // releases what it owns
HOST_API size_t host_release_scope_depth(void);              // open scopes of this thread
// Closes the calling thread's scopes above `depth`, innermost first, and
// answers how many it closed: a host's way to end the scopes a plug-in left open.
HOST_API size_t host_release_scopes_close_to(size_t depth);

// --- Raised errors ---------------------------------------------------------
// Throws host::HostError (host_error.h); never returns.
HOST_API __attribute__((noreturn)) void host_raise(const char* name, const char* reason);

// --- Instance registry -----------------------------------------------------
HOST_API void host_instance_opened(HostObject* factoryID);
HOST_API void host_instance_closed(HostObject* factoryID);
HOST_API int64_t host_instance_count(UUIDBytes factoryID);  // live instances of that factory

// --- Standard attribute keys (shared strings) -------------------------------
HOST_API HostObject* const host_attr_pixel_width;   // "pixel_width": a number
HOST_API HostObject* const host_attr_pixel_height;  // "pixel_height": a number
HOST_API HostObject* const host_attr_keywords;      // "keywords": an array of strings

// --- Accounting for tests ----------------------------------------------------
HOST_API int64_t host_live_count(HostKind kind);  // live objects of a kind, shared ones excluded
HOST_API int64_t host_live_total(void);
