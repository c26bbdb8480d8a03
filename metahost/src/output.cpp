#include "output.h"

#include <glib.h>

#include <charconv>
#include <cstdint>
#include <cstring>

#include "time_text.h"

namespace metahost {

using ordered_json = nlohmann::ordered_json;

std::string json_text(const ordered_json& j) {
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

namespace {

// Whether nlohmann's serializer writes `bytes` as they are between quotes:
// printable ASCII without a quote or a backslash. Eight bytes are looked at
// a time: a byte of a word is flagged when its top bit is set (beyond
// ASCII), when it is below 0x20 (the subtraction borrows into its top bit
// while its own is clear), or when it equals DEL, a quote or a backslash
// (the XOR leaves it zero). Such flags are exact for whether any byte of the
// word is flagged, which is all that is asked.
bool written_as_is(std::string_view bytes) {
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kTops = 0x8080808080808080;
    const auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v; };
    const char* p = bytes.data();
    const size_t n = bytes.size();
    uint64_t flags = 0;
    size_t i = 0;
    for (; n - i >= 8; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        flags |= w | ((w - kOnes * 0x20) & ~w) | zero_byte(w ^ (kOnes * 0x7F)) | zero_byte(w ^ (kOnes * '"')) |
                 zero_byte(w ^ (kOnes * '\\'));
    }
    if ((flags & kTops) != 0) return false;
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

// Printable ASCII, the common case, is told without a call into GLib.
bool is_utf8(const std::string& bytes) {
    return written_as_is(bytes) || g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) != FALSE;
}

void put_text(ordered_json& object, const std::string& key, const std::string& bytes) {
    object[key] = bytes;
    if (!is_utf8(bytes)) object[key + "_bytes"] = hex(bytes);
}

namespace {

// Whether a key or text inside `value` is not UTF-8.
bool has_invalid_text(const ordered_json& value) {
    if (value.is_string()) return !is_utf8(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (const auto& [key, inner] : value.items()) {
            if (!is_utf8(key) || has_invalid_text(inner)) return true;
        }
    }
    if (value.is_array()) {
        for (const auto& inner : value) {
            if (has_invalid_text(inner)) return true;
        }
    }
    return false;
}

// `value` with every text, keys included, as its bytes in hexadecimal.
ordered_json as_bytes(const ordered_json& value) {
    if (value.is_string()) return hex(value.get_ref<const std::string&>());
    if (value.is_object()) {
        ordered_json out = ordered_json::object();
        for (const auto& [key, inner] : value.items()) out[hex(key)] = as_bytes(inner);
        return out;
    }
    if (value.is_array()) {
        ordered_json out = ordered_json::array();
        for (const auto& inner : value) out.push_back(as_bytes(inner));
        return out;
    }
    return value;
}

// Writes a result's line piece by piece into one string. A text that the
// serializer would write as it is is copied between quotes; every other
// value goes through nlohmann's own serializer, the one dump() uses, so
// every value comes out exactly as dump() writes it (texts escaped, bytes
// that are not UTF-8 replaced by U+FFFD), without a JSON object built for
// the whole result.
class LineWriter {
public:
    LineWriter()
        : serializer_(nlohmann::detail::output_adapter<char, std::string>(out_), ' ',
                      ordered_json::error_handler_t::replace) {}

    // The line written since the last start.
    std::string& start() {
        if (out_.capacity() > kKeptLine) std::string().swap(out_);
        out_.clear();
        return out_;
    }

    // `"key":` before a value; `first` leaves out the comma.
    void key(std::string_view key, bool first = false) {
        // `,"key":` in one append as in text(): quotes, then the rest put in.
        const size_t comma = first ? 0 : 1;
        const size_t at = out_.size();
        out_.append(comma + key.size() + 3, '"');
        if (comma != 0) out_[at] = ',';
        std::memcpy(out_.data() + at + comma + 1, key.data(), key.size());
        out_.back() = ':';
    }

    // Objects and arrays are walked here so that their keys and texts take
    // the copy when they can; numbers and the like are the serializer's.
    // False when a key or text within is not UTF-8 (it is then written with
    // U+FFFD for each invalid byte).
    bool value(const ordered_json& j) {
        bool utf8 = true;
        if (j.is_string()) {
            utf8 = utf8_text(j.get_ref<const std::string&>());
        } else if (j.is_object() && !j.empty()) {
            char separator = '{';
            for (const auto& [name, inner] : j.items()) {
                out_ += separator;
                separator = ',';
                utf8 = utf8_text(name) && utf8;
                out_ += ':';
                utf8 = value(inner) && utf8;
            }
            out_ += '}';
        } else if (j.is_array() && !j.empty()) {
            char separator = '[';
            for (const auto& inner : j) {
                out_ += separator;
                separator = ',';
                utf8 = value(inner) && utf8;
            }
            out_ += ']';
        } else {
            serializer_.dump(j, false, false, 0);
        }
        return utf8;
    }

    // What is written from `mark` (a size of the line) on is taken back.
    size_t mark() const { return out_.size(); }
    void take_back(size_t mark) { out_.resize(mark); }

    // True when the text was copied as it is (so it is UTF-8).
    bool text(std::string_view bytes) {
        if (written_as_is(bytes)) {
            // Quotes around the room for the bytes, in one append.
            const size_t at = out_.size();
            out_.append(bytes.size() + 2, '"');
            if (!bytes.empty()) std::memcpy(out_.data() + at + 1, bytes.data(), bytes.size());
            return true;
        }
        scratch_.get_ref<std::string&>() = bytes;
        serializer_.dump(scratch_, false, false, 0);
        return false;
    }

    // The text, and whether it is UTF-8.
    bool utf8_text(const std::string& bytes) { return text(bytes) || is_utf8(bytes); }

    void null() { out_ += "null"; }

    // A text and, when it is not UTF-8, its KEY_bytes companion (see put_text).
    void put_text(std::string_view name, const std::string& bytes, bool first = false) {
        key(name, first);
        if (utf8_text(bytes)) return;
        key(std::string(name) + "_bytes");
        text(hex(bytes));
    }

    void optional_text(std::string_view name, const std::optional<std::string>& bytes) {
        key(name);
        if (bytes) {
            text(*bytes);
        } else {
            null();
        }
    }

private:
    static constexpr size_t kKeptLine = 64 << 10;  // the longest line whose room is kept for the next

    std::string out_;
    nlohmann::detail::serializer<ordered_json> serializer_;
    ordered_json scratch_ = "";  // the text being written, its storage kept from one to the next
};

// Attributes whose keys are UTF-8, readable; those with a key or text that
// is not, exactly in "attributes_bytes" (keyed by the key's bytes), so that
// no two keys become one and no byte is lost. An object is written as it is
// first, with no copy; only when a key or text in it turns out not to be
// UTF-8 is that taken back and the two forms written instead.
void put_attributes(LineWriter& w, const ordered_json& attributes) {
    w.key("attributes");
    const size_t mark = w.mark();
    if (attributes.is_object() && w.value(attributes)) return;
    w.take_back(mark);
    ordered_json readable = ordered_json::object();
    ordered_json exact = ordered_json::object();
    for (const auto& [key, value] : attributes.items()) {
        if (is_utf8(key)) readable[key] = value;
        if (!is_utf8(key) || has_invalid_text(value)) exact[hex(key)] = as_bytes(value);
    }
    w.value(readable);
    if (exact.empty()) return;
    w.key("attributes_bytes");
    w.value(exact);
}

}  // namespace

void append_file_stat(const FileStat& stat, std::string& line) {
    char size[24];
    const auto end = std::to_chars(size, size + sizeof size, stat.size).ptr;
    line += ",\"size\":";
    line.append(size, end);
    line += ",\"mtime\":\"";
    append_utc_time_text(stat.mtime_ns, line);
    line += '"';
}

void append_json_line(const FileResult& r, std::string& line) {
    // One writer per thread: its serializer and its room are kept from one line to the next.
    thread_local LineWriter w;
    std::string& out = w.start();
    out += '{';
    w.put_text("path", r.path, true);
    if (r.stat) append_file_stat(*r.stat, out);
    w.optional_text("content_type", r.content_type);
    w.optional_text("importer", r.importer);
    w.key("status");
    w.text(status_name(r.status));
    w.key("error");
    if (r.status == Status::Error) {
        out += '{';
        w.put_text("name", r.error_name, true);
        w.put_text("reason", r.error_reason);
        out += '}';
    } else {
        w.null();
    }
    if (!r.detail.empty()) w.put_text("detail", r.detail);
    put_attributes(w, r.attributes);
    out += '}';
    // With room for the line feed that usually ends it, so that adding it
    // takes no second allocation.
    line.reserve(line.size() + out.size() + 1);
    line += out;
}

std::string json_line(const FileResult& r) {
    std::string out;
    append_json_line(r, out);
    return out;
}

std::string printable(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        const char* valid_end = nullptr;
        g_utf8_validate(p, end - p, &valid_end);
        for (; p < valid_end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                out += *p;
            }
        }
        if (p < end) {  // one invalid byte
            const auto c = static_cast<unsigned char>(*p++);
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string text_block(const FileResult& r, bool long_form, bool with_attributes) {
    std::string out = printable(r.path) + "\n";
    const auto field = [&](const char* name, const std::optional<std::string>& value) {
        if (!value && long_form) return;
        out += "  ";
        out += name;
        out += ": ";
        out += value ? printable(*value) : "-";
        out += '\n';
    };
    field("content type", r.content_type);
    field("importer", r.importer);
    out += std::string("  status: ") + status_name(r.status);
    if (r.status == Status::Error) {
        out += " (" + printable(r.error_name) + ": " + printable(r.error_reason) + ")";
    } else if (!r.detail.empty()) {
        out += " (" + printable(r.detail) + ")";
    }
    out += "\n";
    if (long_form && r.stat) {
        out += "  size: " + std::to_string(r.stat->size) + "\n";
        out += "  mtime: " + utc_time_text(r.stat->mtime_ns) + "\n";
    }
    if (with_attributes) append_attribute_lines(r, out);
    return out;
}

void append_attribute_lines(const FileResult& r, std::string& out) {
    for (const auto& [key, value] : r.attributes.items()) {
        out += "  " + printable(key) + ": " + printable(json_text(value)) + "\n";
    }
}

}  // namespace metahost
