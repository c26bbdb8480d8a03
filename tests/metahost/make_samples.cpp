// Writes the bundled sample files: ILBM pictures and session notes chosen so
// that `metahost import samples` shows every everyday outcome (imported,
// declined, error, unsupported). Usage: make_samples DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ilbm_bytes.h"
#include "support/tool_help.h"

namespace {

using namespace ilbmbytes;  // Bytes, append, chunk, form, bitmap_header

Bytes colour_map(size_t colours) {
    Bytes b;
    for (size_t i = 0; i < colours; ++i) {
        const auto level = static_cast<uint8_t>(i * 255 / (colours > 1 ? colours - 1 : 1));
        b.insert(b.end(), {level, level, static_cast<uint8_t>(255 - level)});
    }
    return b;
}

Bytes picture(uint16_t width, uint16_t height, uint8_t planes, bool with_body) {
    Bytes chunks;
    // Page size as the picture; no masking, no compression, aspect 10:11.
    append(chunks, chunk("BMHD", bitmap_header({.width = width, .height = height, .planes = planes,
                                                 .pageWidth = width, .pageHeight = height})));
    append(chunks, chunk("ANNO", Bytes{'s', 'a', 'm', 'p', 'l', 'e'}));  // not read: skipped
    append(chunks, chunk("CMAP", colour_map(size_t{1} << planes)));
    if (with_body) {
        // Uncompressed rows, one plane after the other; a simple stripe pattern.
        const size_t row_bytes = (width + 15u) / 16u * 2u;
        Bytes body(row_bytes * height * planes);
        for (size_t i = 0; i < body.size(); ++i) body[i] = (i / row_bytes) % 2 ? 0xF0 : 0x0F;
        append(chunks, chunk("BODY", body));
    }
    return form(chunks);
}

void write(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write(const std::filesystem::path& path, const std::string& text) { write(path, Bytes(text.begin(), text.end())); }

}  // namespace

int main(int argc, char** argv) {
    constexpr char kUsage[] = "usage: make_samples DIR (writes the sample files under DIR)";
    if (testsupport::answered_help(argc, argv, kUsage)) return 0;
    if (argc != 2) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    try {
        // Imported: a complete picture, and a small one with a view mode chunk.
        write(dir / "pictures/stripes.iff", picture(64, 48, 2, true));
        write(dir / "pictures/icon.lbm", picture(16, 16, 1, true));
        // Declined: a picture that ends without its body.
        write(dir / "pictures/no-body.iff", picture(320, 200, 3, false));
        // Error: the bitmap header is cut short, so the reader runs past the end.
        Bytes cut = picture(320, 256, 2, true);
        cut.resize(12 + 8 + 6);
        write(dir / "pictures/cut-short.iff", cut);

        // Imported: notes named as notes, and notes found by their content.
        write(dir / "notes/parser-crash.dbgnotes",
              "# Notes of one debugging session\n"
              "session: parser crash on empty input\n"
              "brelk: 1042\n"
              "keywords: parser, crash\n"
              "owner: release team\n");
        write(dir / "notes/session-7",
              "session: slow start-up\n"
              "brelk: 7\n");
        // Unsupported: plain text, which no importer serves.
        write(dir / "notes/todo.txt", "Write the release notes.\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_samples: %s\n", e.what());
        return 1;
    }
    return 0;
}
