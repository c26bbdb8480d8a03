/*
 * Turns a tree of host values into visitor calls, charging each value against a depth limit and a
 * byte budget as it goes. Walk recurses through arrays and dictionaries and reports the first
 * limit exceeded; JsonBuilder receives the calls and assembles JSON, relying on begin and end
 * calls being paired and on a key arriving before its value. A fault stops the walk midway with
 * containers still open, so attributes_to_json discards the partial result, and set_answer_fault
 * turns the fault into an error result.
 */
#include "plugins/attribute_walk.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace metahost {

namespace {

// Each value counts its bytes and this much for itself.
constexpr uint64_t kNodeCost = 16;

std::string_view bytes_of(const HostObject* s) {
    size_t n = 0;
    const char* bytes = host_string_bytes(s, &n);
    return {bytes, n};
}

class Walk {
public:
    explicit Walk(AttributeVisitor& visitor) : visitor_(visitor) {}

    // The outermost value has depth 1, so depth 256 is accepted and 257 is not. An empty array at
    // depth 256 passes, while one with an element, even a plain number, is too deep.
    AnswerFault value(const HostObject* object, size_t depth) {
        if (depth > kMaxAttributeDepth) return AnswerFault::TooDeep;
        // Charged before the kind is looked at, so nulls and empty containers use up budget too
        // and a huge array of them still reaches the limit.
        if (!spend(kNodeCost)) return AnswerFault::TooLarge;
        if (object == nullptr) {
            visitor_.null();
            return AnswerFault::None;
        }
        switch (host_kind(object)) {
            case HostKindString: return string(bytes_of(object));
            case HostKindNumber: visitor_.number(host_number_value(object)); return AnswerFault::None;
            case HostKindArray: return array(object, depth);
            case HostKindDictionary: return dictionary(object, depth);
            case HostKindUUID: return uuid(object);
            // Only the length is reported, so a buffer costs the same 16 however long it is.
            case HostKindData:
                visitor_.begin_object(1);
                visitor_.key("bytes");
                visitor_.number(static_cast<int64_t>(host_data_length(object)));
                visitor_.end_object();
                return AnswerFault::None;
            default: visitor_.null(); return AnswerFault::None;
        }
    }

private:
    // For example, a dictionary with the key "ab" and a five-byte string costs 16 + 2 + 16 + 5 =
    // 39.
    bool spend(uint64_t bytes) {
        // spent_ never exceeds the maximum, so the subtraction cannot wrap; adding first could
        // overflow for a huge size.
        if (bytes > kMaxAttributeBytes - spent_) return false;
        spent_ += bytes;
        return true;
    }

    AnswerFault string(std::string_view bytes) {
        if (!spend(bytes.size())) return AnswerFault::TooLarge;
        visitor_.string(bytes);
        return AnswerFault::None;
    }

    AnswerFault array(const HostObject* object, size_t depth) {
        const size_t n = host_array_count(object);
        visitor_.begin_array(n);
        for (size_t i = 0; i < n; ++i) {
            // Returning here skips end_array(), so a visitor must cope with containers that are
            // never closed after a fault.
            if (const AnswerFault f = value(host_array_at(object, i), depth + 1); f != AnswerFault::None) return f;
        }
        visitor_.end_array();
        return AnswerFault::None;
    }

    AnswerFault dictionary(const HostObject* object, size_t depth) {
        const size_t n = host_dict_count(object);
        visitor_.begin_object(n);
        for (size_t i = 0; i < n; ++i) {
            const std::string_view key = bytes_of(host_dict_key_at(object, i));
            // The key is paid for before the visitor sees it, so an oversized one is never copied
            // into the builder.
            if (!spend(key.size())) return AnswerFault::TooLarge;
            visitor_.key(key);
            if (const AnswerFault f = value(host_dict_value_at(object, i), depth + 1); f != AnswerFault::None) return f;
        }
        visitor_.end_object();
        return AnswerFault::None;
    }

    AnswerFault uuid(const HostObject* object) {
        const UUIDBytes id = host_uuid_bytes(object);
        const uint8_t* b = id.bytes;
        // 32 hexadecimal digits, 4 hyphens and the terminating null.
        char text[37];
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        // Goes through string(), so the 36 characters are charged on top of the value's own 16.
        return string(text);
    }

    AttributeVisitor& visitor_;
    uint64_t spent_ = 0;
};

// Builds the JSON value; containers under construction are on a stack. A
// container is given room for the count the walk announces (up to a few
// dozen: the walk may stop early), and a dictionary's entries are appended
// as they come: its keys are distinct, so none need be looked for first.
class JsonBuilder final : public AttributeVisitor {
public:
    explicit JsonBuilder(nlohmann::ordered_json& root) : root_(root) {}

    void null() override { place(nullptr); }
    void number(int64_t value) override { place(value); }
    void string(std::string_view bytes) override { place(std::string(bytes)); }
    void begin_array(size_t n) override {
        nlohmann::ordered_json& array = place(nlohmann::ordered_json::array());
        array.get_ref<nlohmann::ordered_json::array_t&>().reserve(std::min(n, kRoomAtMost));
        // The pointer stays valid while this container is open: new values go into the innermost
        // one, so its parent cannot grow and move it.
        open_.push_back(&array);
    }
    void end_array() override { open_.pop_back(); }
    void begin_object(size_t n) override {
        // The root is usually the empty object a result starts with: that
        // one is filled rather than replaced.
        const bool reuse = open_.empty() && root_.is_object() && root_.empty();
        nlohmann::ordered_json& object = reuse ? root_ : place(nlohmann::ordered_json::object());
        object.get_ref<nlohmann::ordered_json::object_t&>().reserve(std::min(n, kRoomAtMost));
        open_.push_back(&object);
    }
    void key(std::string_view bytes) override { key_.assign(bytes); }
    void end_object() override { open_.pop_back(); }

private:
    static constexpr size_t kRoomAtMost = 64;

    // Stores a value where the walk currently stands: as the root when nothing is open, else at
    // the end of the innermost container. The reference returned lets begin_array() and
    // begin_object() go on to fill what was just placed.
    nlohmann::ordered_json& place(nlohmann::ordered_json value) {
        if (open_.empty()) return root_ = std::move(value);
        nlohmann::ordered_json& into = *open_.back();
        if (into.is_array()) {
            into.push_back(std::move(value));
            return into.back();
        }
        auto& entries = into.get_ref<nlohmann::ordered_json::object_t&>();
        // The key is used as soon as its value is placed, so nested dictionaries may overwrite
        // key_ afterwards.
        entries.emplace_back(key_, std::move(value));
        return entries.back().second;
    }

    nlohmann::ordered_json& root_;
    std::vector<nlohmann::ordered_json*> open_;
    std::string key_;
};

}  // namespace

AnswerFault walk_attributes(const HostObject* object, AttributeVisitor& visitor) {
    return Walk(visitor).value(object, 1);
}

AnswerFault attributes_to_json(const HostObject* object, nlohmann::ordered_json& out) {
    JsonBuilder builder(out);
    const AnswerFault fault = walk_attributes(object, builder);
    // Drops what was built before the limit was hit, so callers never see a truncated answer.
    if (fault != AnswerFault::None) out = nlohmann::ordered_json::object();
    return fault;
}

void set_answer_fault(FileResult& result, AnswerFault fault) {
    // Without a fault the result is left untouched; otherwise its attributes are emptied along
    // with setting the error.
    if (fault == AnswerFault::None) return;
    result.status = Status::Error;
    result.attributes = nlohmann::ordered_json::object();
    if (fault == AnswerFault::TooDeep) {
        result.error_name = "AnswerTooDeep";
        result.error_reason = "the answer is too deep (more than " + std::to_string(kMaxAttributeDepth) + " levels)";
    } else {
        result.error_name = "AnswerTooLarge";
        // Shifting right by 20 turns bytes into MiB: 67108864 becomes 64.
        result.error_reason = "the answer is too large (more than " + std::to_string(kMaxAttributeBytes >> 20) + " MiB)";
    }
}

// The fault is not passed on, so an answer over the limits looks like an empty dictionary; a null
// object gives JSON null.
nlohmann::ordered_json host_object_to_json(const HostObject* object) {
    nlohmann::ordered_json out;
    attributes_to_json(object, out);
    return out;
}

}  // namespace metahost
