#include "output/output.h"

#include <glib.h>

#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/time_text.h"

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

// Printable ASCII, the common case, is told without a call into GLib. A NUL
// byte counts as not UTF-8 (GLib's rule), so such a text keeps its bytes too.
bool valid_utf8(std::string_view bytes) {
    return written_as_is(bytes) || g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) != FALSE;
}

}  // namespace

bool is_utf8(const std::string& bytes) { return valid_utf8(bytes); }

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

// Writes a result's line piece by piece into one string, every value
// exactly as json_text() (nlohmann's dump) writes it: texts escaped, bytes
// that are not UTF-8 replaced by U+FFFD, without a JSON object built for the
// whole result. The common values (printable texts, valid UTF-8, integers)
// are written here; the rare ones (texts that are not UTF-8, floating-point
// numbers) are handed to dump().
class LineWriter {
public:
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
    // the copy when they can. False when a key or text within is not UTF-8
    // (it is then written with U+FFFD for each invalid byte).
    bool value(const ordered_json& j) {
        bool utf8 = true;
        if (j.is_string()) {
            utf8 = text(j.get_ref<const std::string&>());
        } else if (j.is_object() && !j.empty()) {
            char separator = '{';
            for (const auto& [name, inner] : j.items()) {
                out_ += separator;
                separator = ',';
                utf8 = text(name) && utf8;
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
            scalar(j);
        }
        return utf8;
    }

    // What is written from `mark` (a size of the line) on is taken back.
    size_t mark() const { return out_.size(); }
    void take_back(size_t mark) { out_.resize(mark); }

    // The text between quotes; true when it is UTF-8.
    bool text(std::string_view bytes) {
        if (written_as_is(bytes)) {
            // Quotes around the room for the bytes, in one append.
            const size_t at = out_.size();
            out_.append(bytes.size() + 2, '"');
            if (!bytes.empty()) std::memcpy(out_.data() + at + 1, bytes.data(), bytes.size());
            return true;
        }
        if (!valid_utf8(bytes)) {
            scratch_.get_ref<std::string&>() = bytes;
            out_ += json_text(scratch_);
            return false;
        }
        escaped_utf8(bytes);
        return true;
    }

    void null() { out_ += "null"; }

    // A text and, when it is not UTF-8, its KEY_bytes companion (see put_text).
    void put_text(std::string_view name, const std::string& bytes, bool first = false) {
        key(name, first);
        if (text(bytes)) return;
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

    // Null, true and false, integers, empty objects and arrays; the rest
    // (floating-point numbers) as dump() writes them.
    void scalar(const ordered_json& j) {
        if (j.is_number_unsigned()) return integer(j.get<uint64_t>());
        if (j.is_number_integer()) return integer(j.get<int64_t>());
        if (j.is_null()) return null();
        if (j.is_boolean()) {
            out_ += j.get<bool>() ? "true" : "false";
        } else if (j.is_object()) {
            out_ += "{}";
        } else if (j.is_array()) {
            out_ += "[]";
        } else {
            out_ += json_text(j);
        }
    }

    template <typename Integer>
    void integer(Integer n) {
        char digits[24];
        out_.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    }

    // Valid UTF-8 between quotes: its bytes as they are but for the quote,
    // the backslash and the control bytes below 0x20, which JSON escapes
    // (short forms where there are some, else \u00xx).
    void escaped_utf8(std::string_view bytes) {
        static const char digits[] = "0123456789abcdef";
        out_ += '"';
        for (const char byte : bytes) {
            const auto c = static_cast<unsigned char>(byte);
            if (c >= 0x20 && c != '"' && c != '\\') {
                out_ += byte;
                continue;
            }
            out_ += '\\';
            switch (c) {
                case '"': out_ += '"'; break;
                case '\\': out_ += '\\'; break;
                case '\b': out_ += 'b'; break;
                case '\t': out_ += 't'; break;
                case '\n': out_ += 'n'; break;
                case '\f': out_ += 'f'; break;
                case '\r': out_ += 'r'; break;
                default:
                    out_ += "u00";
                    out_ += digits[c >> 4];
                    out_ += digits[c & 15];
            }
        }
        out_ += '"';
    }

    std::string out_;
    ordered_json scratch_ = "";  // a text for dump(), its storage kept from one to the next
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

namespace {

// One writer per thread: its room is kept from one line to the next.
LineWriter& line_writer() {
    thread_local LineWriter w;
    return w;
}

// The keys after the size and mtime, and the closing brace.
void put_outcome(LineWriter& w, std::string& out, const FileResult& r) {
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
}

}  // namespace

void append_json_line(const FileResult& r, std::string& line) {
    LineWriter& w = line_writer();
    std::string& out = w.start();
    out += '{';
    w.put_text("path", r.path, true);
    if (r.stat) append_file_stat(*r.stat, out);
    put_outcome(w, out, r);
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

std::string json_line_fields(const FileResult& r, const FileStat& stat) {
    LineWriter& w = line_writer();
    std::string& out = w.start();
    out += '{';
    append_file_stat(stat, out);
    out.erase(1, 1);  // the comma before "size"
    put_outcome(w, out, r);
    return out;
}

void append_path_keys(const std::string& path, std::string& line) {
    LineWriter& w = line_writer();
    std::string& out = w.start();
    out += '{';
    w.put_text("path", path, true);
    line += out;
}

void append_text_key(std::string_view name, const std::string& bytes, std::string& line) {
    LineWriter& w = line_writer();
    std::string& out = w.start();
    w.put_text(name, bytes);
    line += out;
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
