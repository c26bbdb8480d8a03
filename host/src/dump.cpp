// host_dump: a readable description of any object on the diagnostic stream.
// Strings are quoted with C-style escapes so that control and non-UTF-8
// bytes stay visible and one dump stays one block of text.
#include <stdio_ext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <string>

#include "object_model.h"
#include "host/full_io.h"

using namespace host::detail;

namespace {

std::atomic<FILE*> diagnosticStream{nullptr};  // null: standard error
// The largest text a thread keeps between dumps.
constexpr size_t kKeptText = 64 << 10;
std::atomic<bool> diagnosticsDiscarded{false};

// Bytes that stand for themselves inside a quoted string, looked up by the
// byte: the runs of them are what a dump is mostly made of.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (size_t c = 0; c < plain.size(); ++c) plain[c] = c >= 0x20 && c != 0x7F && c != '"' && c != '\\';
    return plain;
}();
bool plain(unsigned char c) { return kPlain[c]; }

void quote(std::string& out, std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        // A run of plain bytes goes in at once.
        size_t end = i;
        while (end < n && plain(static_cast<unsigned char>(bytes[end]))) ++end;
        out.append(bytes, i, end - i);
        if (end == n) break;
        const auto c = static_cast<unsigned char>(bytes[end]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
        i = end + 1;
    }
    out += '"';
}

void describe(std::string& out, const HostObject* o, int depth) {
    const size_t indent = static_cast<size_t>(depth) * 2;
    if (o == nullptr) {
        out += "(null)";
        return;
    }
    switch (o->kind) {
        case HostKindUUID: {
            char text[37];
            const auto& b = static_cast<const UUIDObject*>(o)->bytes.bytes;
            std::snprintf(text, sizeof text,
                          "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                          b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                          b[15]);
            out += "<uuid ";
            out += text;
            out += '>';
            break;
        }
        case HostKindString: quote(out, static_cast<const StringObject*>(o)->bytes()); break;
        case HostKindNumber: out += std::to_string(static_cast<const NumberObject*>(o)->value); break;
        case HostKindArray: {
            const auto& items = static_cast<const ArrayObject*>(o)->items;
            out += "(\n";
            for (size_t i = 0; i < items.size(); ++i) {
                out.append(indent + 2, ' ');
                describe(out, items[i], depth + 1);
                out += i + 1 < items.size() ? ",\n" : "\n";
            }
            out.append(indent, ' ');
            out += ')';
            break;
        }
        case HostKindDictionary: {
            const auto& entries = static_cast<const DictObject*>(o)->entries;
            out += "{\n";
            for (const auto& [key, value] : entries) {
                out.append(indent + 2, ' ');
                quote(out, static_cast<const StringObject*>(key)->bytes());
                out += " = ";
                describe(out, value, depth + 1);
                out += ";\n";
            }
            out.append(indent, ' ');
            out += '}';
            break;
        }
        case HostKindData:
            out += "<data, " + std::to_string(static_cast<const DataObject*>(o)->length) + " bytes>";
            break;
        case HostKindScope: out += "<release scope>"; break;
        default: out += "<unknown>"; break;
    }
}

}  // namespace

void host_set_diagnostic_stream(FILE* stream) { diagnosticStream.store(stream); }

void host_set_diagnostics_discarded(int discarded) { diagnosticsDiscarded.store(discarded != 0); }

FILE* host_diagnostic_stream(void) {
    FILE* s = diagnosticStream.load();
    return s != nullptr ? s : stderr;
}

void host_dump(const HostObject* object) {
    if (diagnosticsDiscarded.load(std::memory_order_relaxed)) return;
    // Made in a text of this thread's that is kept for the next dump, so a
    // dump allocates nothing once the text has grown; a large one is let go.
    // The text is moved into a local one while it is made: formatted into
    // the thread's own, every append would look up its address again.
    thread_local std::string kept;
    std::string text = std::move(kept);
    text.clear();
    describe(text, object, 0);
    text += '\n';
    if (FILE* set = diagnosticStream.load()) {
        // Into the host's stream as one piece, under its lock: whole beside
        // what else is written to it, in the order written, and on to its
        // file as the stream's buffering has it. A dump that would not fit
        // behind what the buffer holds has that written first, so that no
        // write of the buffer ends inside a dump that fits in it.
        ::flockfile(set);
        if (::__fpending(set) + text.size() > ::__fbufsize(set)) ::fflush_unlocked(set);
        ::fwrite_unlocked(text.data(), 1, text.size(), set);
        ::funlockfile(set);
    } else {
        // Standard error: one write(2) per dump, so dumps from different
        // threads never interleave and no stream lock is held while the
        // kernel takes the bytes.
        host::write_full(STDERR_FILENO, text.data(), text.size());  // a diagnostic that cannot be written is dropped
    }
    if (text.capacity() <= kKeptText) kept = std::move(text);
}
