/*
 * Reads which names an ELF file exports, and whether it binds its own references to them, without
 * loading it. read_elf_exports walks the section headers once, handing the dynamic symbol table to
 * read_symbols and the dynamic section to read_dynamic. Both add to one local ModuleExports, which
 * reaches the caller if a symbol table was found. metahost_read_elf_exports wraps this as the
 * entry with a C name that the host looks up.
 */
#include "conformance/elf_exports.h"

#include <gelf.h>
#include <libelf.h>

#include <memory>
#include <type_traits>

#include "base/module_entry.h"
#include "base/regular_file.h"

namespace metahost {

namespace {

struct ElfEnder {
    void operator()(Elf* elf) const { elf_end(elf); }
};

void read_symbols(Elf* elf, Elf_Scn* section, const GElf_Shdr& header, ModuleExports& out) {
    Elf_Data* data = elf_getdata(section, nullptr);
    if (data == nullptr || header.sh_entsize == 0) return;
    // A section of 240 bytes with 24-byte entries holds 10 symbols. The loop starts at 1 because
    // ELF reserves entry 0 as an undefined symbol; a zero entry size was turned away above, before
    // it could divide.
    const size_t count = header.sh_size / header.sh_entsize;
    for (size_t i = 1; i < count; ++i) {
        GElf_Sym sym;
        if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr || sym.st_shndx == SHN_UNDEF) continue;
        const int bind = GELF_ST_BIND(sym.st_info);
        const int visibility = GELF_ST_VISIBILITY(sym.st_other);
        // Keeps what another module could bind to: local, hidden and internal symbols are out of
        // its reach.
        if ((bind != STB_GLOBAL && bind != STB_WEAK) || visibility == STV_HIDDEN || visibility == STV_INTERNAL) continue;
        const char* name = elf_strptr(elf, header.sh_link, sym.st_name);
        if (name == nullptr || *name == '\0') continue;
        out.names.insert(name);
        if (visibility == STV_PROTECTED) out.protected_names.insert(name);
    }
}

void read_dynamic(Elf_Scn* section, const GElf_Shdr& header, ModuleExports& out) {
    Elf_Data* data = elf_getdata(section, nullptr);
    if (data == nullptr || header.sh_entsize == 0) return;
    const size_t count = header.sh_size / header.sh_entsize;
    for (size_t i = 0; i < count; ++i) {
        GElf_Dyn dyn;
        if (gelf_getdyn(data, static_cast<int>(i), &dyn) == nullptr) continue;
        // The request comes as a tag of its own or as a bit in DT_FLAGS: a value of 0xA carries
        // DF_SYMBOLIC (0x2) beside DF_BIND_NOW (0x8).
        if (dyn.d_tag == DT_SYMBOLIC || (dyn.d_tag == DT_FLAGS && (dyn.d_un.d_val & DF_SYMBOLIC) != 0)) {
            out.symbolic = true;
        }
    }
}

}  // namespace

bool read_elf_exports(const std::string& path, ModuleExports& out, std::string& reason) {
    if (elf_version(EV_CURRENT) == EV_NONE) {
        reason = "the ELF library is unusable";
        return false;
    }
    // Declared before `elf` so that it is destroyed after it: the descriptor stays open until
    // elf_end has run.
    const FileDescriptor file = open_regular_file(path, reason);
    if (!file) {
        reason = "cannot open " + path + ": " + reason;
        return false;
    }
    std::unique_ptr<Elf, ElfEnder> elf(elf_begin(file.get(), ELF_C_READ, nullptr));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
        reason = path + " is not an ELF file";
        return false;
    }
    // Filled apart from `out`, so a failure leaves the caller's object as it was.
    ModuleExports exports;
    bool has_symbols = false;
    for (Elf_Scn* section = elf_nextscn(elf.get(), nullptr); section != nullptr;
         section = elf_nextscn(elf.get(), section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr) continue;
        if (header.sh_type == SHT_DYNSYM) {
            has_symbols = true;
            read_symbols(elf.get(), section, header, exports);
        } else if (header.sh_type == SHT_DYNAMIC) {
            read_dynamic(section, header, exports);
        }
    }
    if (!has_symbols) {
        reason = path + " has no dynamic symbol table";
        return false;
    }
    out = std::move(exports);
    return true;
}

}  // namespace metahost

extern "C" __attribute__((visibility("default"))) bool metahost_read_elf_exports(const std::string& path,
                                                                                metahost::ModuleExports& out,
                                                                                std::string& reason) noexcept {
    // Stays false unless the reader itself returned true. The entry is noexcept, so an exception
    // that got out of it would end the process.
    bool read = false;
    if (!metahost::at_module_entry(reason, [&] { read = metahost::read_elf_exports(path, out, reason); })) {
        if (reason.empty()) reason = path + ": its symbols could not be read";
    }
    return read;
}

// The module's entry has the type the host calls it by.
static_assert(std::is_same_v<decltype(&metahost_read_elf_exports), metahost::ReadExportsFunction>);
