// What a module's dynamic symbol table offers a host, read from the file
// without loading it: the names it defines for others, and whether the
// module binds its own references to them (-Bsymbolic, or protected names).
#pragma once

#include <set>
#include <string>

namespace metahost {

struct ModuleExports {
    std::set<std::string> names;      // defined, global or weak, not hidden
    std::set<std::string> protected_names;
    bool symbolic = false;            // DF_SYMBOLIC or DT_SYMBOLIC
};

// False with the reason when `path` is not a readable ELF shared object.
// The reading is done by metahost's ELF module (only the checks load
// libelf); a module that cannot be loaded is such a reason too.
bool read_module_exports(const std::string& path, ModuleExports& out, std::string& reason);

// The ELF module's entry point.
using ReadExportsFunction = bool (*)(const std::string& path, ModuleExports& out, std::string& reason) noexcept;
inline constexpr char kElfModule[] = "elf-exports.so";
inline constexpr char kReadExportsSymbol[] = "metahost_read_elf_exports";

}  // namespace metahost
