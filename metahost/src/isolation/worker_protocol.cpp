/*
 * Encodes the messages between host and worker as frames and decodes them again. A writer opens a
 * frame, puts the type byte and then the fields; the matching reader starts after the type byte,
 * which its caller has read to choose it. The order of the fields is fixed by these two functions
 * and not marked in the frame, so a change to one needs the same change in the other. Attributes
 * are written by a visitor during the walk and read back by recursion. Readers hold each count
 * against the bytes left before they loop, and refuse a message that has bytes missing or left
 * over.
 */
#include "isolation/worker_protocol.h"

#include "plugins/attribute_walk.h"

namespace metahost {

namespace {

// The byte in front of a value, from which get_value knows what follows. Object keys carry none,
// as their place in the object already tells them apart.
enum class ValueTag : uint8_t { Null = 0, Number = 1, String = 2, Array = 3, Object = 4 };

// Writes the attribute walk straight into the frame.
class WireValue final : public AttributeVisitor {
public:
    explicit WireValue(WireWriter& w) : w_(w) {}
    void null() override { w_.u8(static_cast<uint8_t>(ValueTag::Null)); }
    void number(int64_t value) override {
        w_.u8(static_cast<uint8_t>(ValueTag::Number));
        w_.i64(value);
    }
    void string(std::string_view bytes) override {
        w_.u8(static_cast<uint8_t>(ValueTag::String));
        w_.text(bytes);
    }
    // The count goes ahead of the items, so the reader knows when to stop and end_array has
    // nothing to write. Objects work the same way.
    void begin_array(size_t count) override {
        w_.u8(static_cast<uint8_t>(ValueTag::Array));
        w_.u32(static_cast<uint32_t>(count));
    }
    void end_array() override {}
    void begin_object(size_t count) override {
        w_.u8(static_cast<uint8_t>(ValueTag::Object));
        w_.u32(static_cast<uint32_t>(count));
    }
    void key(std::string_view bytes) override { w_.text(bytes); }
    void end_object() override {}

private:
    WireWriter& w_;
};

// Reads a value as the host prints it into `out`, at most kMaxAttributeDepth
// deep; with no `out`, only checks that it would be read.
bool get_value(WireReader& r, nlohmann::ordered_json* out, size_t depth) {
    if (depth > kMaxAttributeDepth) return false;
    switch (static_cast<ValueTag>(r.u8())) {
        case ValueTag::Null:
            if (out != nullptr) *out = nullptr;
            break;
        case ValueTag::Number: {
            const int64_t n = r.i64();
            if (out != nullptr) *out = n;
            break;
        }
        case ValueTag::String: {
            const std::string_view text = r.text();
            if (out != nullptr) *out = std::string(text);
            break;
        }
        case ValueTag::Array: {
            const uint32_t n = r.u32();
            if (n > r.left()) return false;  // every value takes a byte at least
            if (out != nullptr) *out = nlohmann::ordered_json::array();
            for (uint32_t i = 0; i < n && !r.failed(); ++i) {
                nlohmann::ordered_json* item = nullptr;
                // The pointer stays good because the item is filled before the next emplace_back,
                // which may move the array's items.
                if (out != nullptr) item = &out->emplace_back(nullptr);
                if (!get_value(r, item, depth + 1)) return false;
            }
            break;
        }
        case ValueTag::Object: {
            const uint32_t n = r.u32();
            // An entry holds at least its value's tag byte, so the bound for arrays holds here
            // too: a count of 1000 with 20 bytes left is refused before anything is made.
            if (n > r.left()) return false;
            if (out != nullptr) *out = nlohmann::ordered_json::object();
            for (uint32_t i = 0; i < n && !r.failed(); ++i) {
                const std::string_view key = r.text();
                // A repeated key finds the entry made before, and the later value replaces the
                // earlier one.
                nlohmann::ordered_json* item = out != nullptr ? &(*out)[std::string(key)] : nullptr;
                if (!get_value(r, item, depth + 1)) return false;
            }
            break;
        }
        default: return false;
    }
    // The reads above are not tested one by one; a value cut short is caught here.
    return !r.failed();
}

// A result's fields after its sequence number, read into `result` or, with
// none, only checked.
bool get_outcome(WireReader& r, const std::vector<ImporterManifest>& importers, FileResult* result) {
    const uint8_t status = r.u8();
    const uint32_t importer = r.u32();
    // UINT32_MAX stands for no importer; any other index must lie in the table, because it is used
    // to look up the name below. With three importers, 0 to 2 pass and 3 is refused.
    if (status >= kStatusCount || (importer != UINT32_MAX && importer >= importers.size())) return false;
    const std::string_view error_name = r.text(), error_reason = r.text(), detail = r.text();
    const bool stated = r.u8() != 0;
    // Braces make the two reads happen from left to right, in the order put_outcome writes them.
    // Both numbers are on the wire even when no stat was stated, so they must be read either way.
    const FileStat stat{r.i64(), r.i64()};
    if (result != nullptr) {
        result->status = static_cast<Status>(status);
        result->importer =
            importer != UINT32_MAX ? std::optional<std::string>(importers[importer].name) : std::nullopt;
        result->error_name = error_name;
        result->error_reason = error_reason;
        result->detail = detail;
        result->stat = stated ? std::optional<FileStat>(stat) : std::nullopt;
    }
    // The fields above are already stored when this fails, so after false the result is only
    // partly filled and must not be used.
    if (!get_value(r, result != nullptr ? &result->attributes : nullptr, 1)) return false;
    // A null is what put_result sends when there is no dictionary; the host gets an empty object
    // instead.
    if (result != nullptr && result->attributes.is_null()) result->attributes = nlohmann::ordered_json::object();
    return r.at_end();
}

}  // namespace

// Only these four texts of a manifest cross to the worker. The binary factory id is not sent;
// get_setup parses it again from its text.
void put_setup(WireWriter& w, const WorkerSetup& s) {
    w.begin_frame();
    w.u8(static_cast<uint8_t>(MessageType::Setup));
    w.u8(s.discard_output ? 1 : 0);
    w.u32(static_cast<uint32_t>(s.importers.size()));
    for (const auto& m : s.importers) {
        w.text(m.name);
        w.text(m.module_path);
        w.text(m.factory_function);
        w.text(m.factory_id_text);
    }
    w.u8(s.sandbox.enabled ? 1 : 0);
    w.u32(static_cast<uint32_t>(s.sandbox.readable.size()));
    for (const auto& p : s.sandbox.readable) {
        w.u8(p.tree ? 1 : 0);
        w.text(p.path);
    }
    w.u64(s.sandbox.max_memory);
    w.u32(s.sandbox.cpu_seconds);
    w.end_frame();
}

// Appends to the lists in `s`, so it needs a fresh WorkerSetup. The order of the importers must be
// kept, since import requests name them by their index.
bool get_setup(WireReader& r, WorkerSetup& s) {
    s.discard_output = r.u8() != 0;
    const uint32_t n = r.u32();
    if (n > r.left()) return false;
    for (uint32_t i = 0; i < n && !r.failed(); ++i) {
        ImporterManifest m;
        m.name = r.text();
        m.module_path = r.text();
        m.factory_function = r.text();
        m.factory_id_text = r.text();
        if (!parse_uuid(m.factory_id_text, m.factory_id)) return false;
        s.importers.push_back(std::move(m));
    }
    s.sandbox.enabled = r.u8() != 0;
    const uint32_t paths = r.u32();
    if (paths > r.left()) return false;
    for (uint32_t i = 0; i < paths && !r.failed(); ++i) {
        ReadablePath p;
        p.tree = r.u8() != 0;
        p.path = r.text();
        s.sandbox.readable.push_back(std::move(p));
    }
    s.sandbox.max_memory = r.u64();
    s.sandbox.cpu_seconds = r.u32();
    return !r.failed() && r.at_end();
}

void put_import(WireWriter& w, uint64_t seq, const FileResult& file, const std::vector<size_t>& candidates,
                bool measure) {
    w.begin_frame();
    w.u8(static_cast<uint8_t>(MessageType::Import));
    w.u64(seq);
    w.u8(measure ? 1 : 0);
    w.text(file.path);
    w.text(file.content_type.value_or(""));
    w.u32(static_cast<uint32_t>(candidates.size()));
    for (size_t c : candidates) w.u32(static_cast<uint32_t>(c));
    w.end_frame();
}

bool get_import(WireReader& r, ImportRequest& q) {
    q.seq = r.u64();
    q.measure = r.u8() != 0;
    q.path = r.text();
    q.content_type = r.text();
    const uint32_t n = r.u32();
    // A candidate takes four bytes, so with 10 bytes left at most 2 can follow. Testing this
    // before the resize keeps a wrong count from allocating more than the frame could fill.
    if (n > r.left() / 4) return false;
    q.candidates.resize(n);
    for (auto& c : q.candidates) c = r.u32();
    return !r.failed() && r.at_end();
}

namespace {

// A result's fields before its attributes.
void put_outcome(WireWriter& w, const FileResult& result, std::optional<uint32_t> importer) {
    w.u8(static_cast<uint8_t>(result.status));
    w.u32(importer.value_or(UINT32_MAX));
    w.text(result.error_name);
    w.text(result.error_reason);
    w.text(result.detail);
    w.u8(result.stat ? 1 : 0);
    w.i64(result.stat ? result.stat->size : 0);
    w.i64(result.stat ? result.stat->mtime_ns : 0);
}

}  // namespace

void put_result(WireWriter& w, uint64_t seq, const FileResult& result, std::optional<uint32_t> importer,
                const HostObject* attributes) {
    // The writer may already hold other frames, such as load failures, so the size is measured
    // from here and not from zero.
    const size_t start = w.size();
    w.begin_frame();
    w.u8(static_cast<uint8_t>(MessageType::Result));
    w.u64(seq);
    // Marks the end of the type and sequence number, which stay valid if the rest has to be
    // written again.
    const size_t fields = w.size();
    put_outcome(w, result, importer);
    WireValue value(w);
    const AnswerFault fault = attributes != nullptr ? walk_attributes(attributes, value) : AnswerFault::None;
    if (attributes == nullptr) value.null();
    // Counts the whole frame, error texts included, and not the attributes alone. A fault found by
    // the walk takes precedence over this one.
    const bool too_large = w.size() - start > kMaxAttributeBytes;
    if (fault != AnswerFault::None || too_large) {
        FileResult faulty = result;
        set_answer_fault(faulty, fault != AnswerFault::None ? fault : AnswerFault::TooLarge);
        // Drops the outcome and the attributes written so far, which may stop in the middle of a
        // value, and puts the faulty outcome with an empty object in their place. This must come
        // before end_frame, so that the frame is closed on its final contents.
        w.truncate(fields);
        put_outcome(w, faulty, importer);
        value.begin_object(0);
    }
    w.end_frame();
}

// The sequence number is set before the outcome is checked, so it is filled in even when this
// returns false; the same goes for check_result.
bool get_result(WireReader& r, const std::vector<ImporterManifest>& importers, uint64_t& seq, FileResult& result) {
    seq = r.u64();
    return get_outcome(r, importers, &result);
}

bool check_result(WireReader& r, const std::vector<ImporterManifest>& importers, uint64_t& seq) {
    seq = r.u64();
    return get_outcome(r, importers, nullptr);
}

void put_simple(WireWriter& w, MessageType type) {
    w.begin_frame();
    w.u8(static_cast<uint8_t>(type));
    w.end_frame();
}

void put_begin(WireWriter& w, uint64_t seq) {
    w.begin_frame();
    w.u8(static_cast<uint8_t>(MessageType::Begin));
    w.u64(seq);
    w.end_frame();
}

// Both numbers are the count after the import less the count before: 100 live objects before and
// 103 after give 3.
void put_measured(WireWriter& w, uint64_t seq, int64_t live_change, int64_t scopes_left) {
    w.begin_frame();
    w.u8(static_cast<uint8_t>(MessageType::Measured));
    w.u64(seq);
    w.i64(live_change);
    w.i64(scopes_left);
    w.end_frame();
}

void put_ready(WireWriter& w, uint32_t missing, std::string_view detail) {
    w.begin_frame();
    w.u8(static_cast<uint8_t>(MessageType::Ready));
    w.u32(missing);
    w.text(detail);
    w.end_frame();
}

void put_load_failure(WireWriter& w, uint32_t importer, std::string_view reason) {
    w.begin_frame();
    w.u8(static_cast<uint8_t>(MessageType::LoadFailure));
    w.u32(importer);
    w.text(reason);
    w.end_frame();
}

// An empty list still makes a frame, so Quit is answered when no importer had a fault.
void put_faults(WireWriter& w, const std::vector<std::pair<uint32_t, std::string>>& faults) {
    w.begin_frame();
    w.u8(static_cast<uint8_t>(MessageType::Faults));
    w.u32(static_cast<uint32_t>(faults.size()));
    for (const auto& [importer, fault] : faults) {
        w.u32(importer);
        w.text(fault);
    }
    w.end_frame();
}

}  // namespace metahost
