// Writes the bundled sample files: ILBM pictures and session notes chosen so
// that `metahost import samples` shows every everyday outcome (imported,
// declined, error, unsupported). Usage: make_samples DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put_id(Bytes& out, const char* id) { out.insert(out.end(), id, id + 4); }

void put_u32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_u16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// One chunk: identifier, size, data, and the pad byte after odd-sized data.
void put_chunk(Bytes& out, const char* id, const Bytes& data) {
    put_id(out, id);
    put_u32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) out.push_back(0);
}

Bytes bitmap_header(uint16_t width, uint16_t height, uint8_t planes) {
    Bytes b;
    put_u16(b, width);
    put_u16(b, height);
    put_u16(b, 0);  // x
    put_u16(b, 0);  // y
    b.push_back(planes);
    b.push_back(0);  // masking
    b.push_back(0);  // compression: none
    b.push_back(0);  // pad
    put_u16(b, 0);   // transparent colour
    b.push_back(10); // aspect 10:11
    b.push_back(11);
    put_u16(b, width);  // page size
    put_u16(b, height);
    return b;
}

Bytes colour_map(size_t colours) {
    Bytes b;
    for (size_t i = 0; i < colours; ++i) {
        const auto level = static_cast<uint8_t>(i * 255 / (colours > 1 ? colours - 1 : 1));
        b.insert(b.end(), {level, level, static_cast<uint8_t>(255 - level)});
    }
    return b;
}

// A whole FORM ILBM around `chunks`.
Bytes form(const Bytes& chunks) {
    Bytes out;
    put_id(out, "FORM");
    put_u32(out, static_cast<uint32_t>(4 + chunks.size()));
    put_id(out, "ILBM");
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

Bytes picture(uint16_t width, uint16_t height, uint8_t planes, bool with_body) {
    Bytes chunks;
    put_chunk(chunks, "BMHD", bitmap_header(width, height, planes));
    put_chunk(chunks, "ANNO", Bytes{'s', 'a', 'm', 'p', 'l', 'e'});  // not read: skipped
    put_chunk(chunks, "CMAP", colour_map(size_t{1} << planes));
    if (with_body) {
        // Uncompressed rows, one plane after the other; a simple stripe pattern.
        const size_t row_bytes = (width + 15u) / 16u * 2u;
        Bytes body(row_bytes * height * planes);
        for (size_t i = 0; i < body.size(); ++i) body[i] = (i / row_bytes) % 2 ? 0xF0 : 0x0F;
        put_chunk(chunks, "BODY", body);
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples DIR\n");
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
