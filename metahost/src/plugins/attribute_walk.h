// What an import answers is bounded: the attribute dictionary an importer
// fills may nest at most kMaxAttributeDepth levels and take at most
// kMaxAttributeBytes, in the process and from a worker alike, so a hostile
// importer cannot exhaust the host's stack or memory with its answer.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

#include "plugins/file_result.h"
#include "host/host_services.h"

namespace metahost {

inline constexpr size_t kMaxAttributeDepth = 256;
inline constexpr uint64_t kMaxAttributeBytes = uint64_t{64} << 20;

enum class AnswerFault { None, TooDeep, TooLarge };

// Receives a host value in document order. UUIDs arrive as their text, byte
// buffers as an object {"bytes": length}.
class AttributeVisitor {
public:
    virtual ~AttributeVisitor() = default;
    virtual void null() = 0;
    virtual void number(int64_t value) = 0;
    virtual void string(std::string_view bytes) = 0;
    virtual void begin_array(size_t count) = 0;
    virtual void end_array() = 0;
    virtual void begin_object(size_t count) = 0;
    virtual void key(std::string_view bytes) = 0;
    virtual void end_object() = 0;
};

// Walks `object`, stopping at the first bound it exceeds.
AnswerFault walk_attributes(const HostObject* object, AttributeVisitor& visitor);

// The value as JSON, bounded as above.
AnswerFault attributes_to_json(const HostObject* object, nlohmann::ordered_json& out);

// Makes `result` the error of an answer that exceeded a bound.
void set_answer_fault(FileResult& result, AnswerFault fault);

// The attribute dictionary as JSON: numbers as numbers, strings as strings
// (their raw bytes), arrays as arrays, dictionaries as objects; UUIDs as
// their text and byte buffers as their length. Empty when it exceeds the
// bounds of an answer.
nlohmann::ordered_json host_object_to_json(const HostObject* object);

}  // namespace metahost
