// The frame as a host sees it: each module loaded with dlopen, the factory
// found by name, the instance walked through its table.
#include <gtest/gtest.h>

#include <cstring>

#include "host/host_services.h"
#include "shipped_importers.h"
#include "support/live_objects.h"
#include "support/plugin_loader.h"

using testsupport::LoadedPlugin;
using testsupport::table;

namespace {

using testsupport::ShippedImporter;

// The 16 bytes of an identifier's text form.
UUIDBytes uuid_bytes(const char* text) {
    HostObject* uuid = host_uuid_from_text(host_string_constant(text));
    EXPECT_NE(uuid, nullptr) << text;
    // The bytes are copied into a local before the release, so the result does not depend on the
    // UUID object. A text that does not parse is recorded as a failure but does not stop the test,
    // and the caller then gets zeroed bytes.
    const UUIDBytes bytes = uuid != nullptr ? host_uuid_bytes(uuid) : UUIDBytes{};
    host_release(uuid);
    return bytes;
}

// Count checks that fail at the caller's line.
void expect_count(const char* file, int line, ULONG actual, ULONG expected) {
    ::testing::ScopedTrace trace(file, line, "reference count");
    EXPECT_EQ(actual, expected);
}
// A macro, because __FILE__ and __LINE__ have to expand where the check is written; inside the
// function they would name the helper itself.
#define EXPECT_COUNT(actual, expected) expect_count(__FILE__, __LINE__, (actual), (expected))

void expect_no_interface(const char* file, int line, void* instance, const UUIDBytes& iid) {
    ::testing::ScopedTrace trace(file, line, "QueryInterface for a foreign UUID");
    // Starts out non-null, holding its own address, so the null check below proves that the failed
    // lookup wrote to it.
    void* out = &out;
    EXPECT_EQ(table(instance)->QueryInterface(instance, iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}
#define EXPECT_NO_INTERFACE(instance, iid) expect_no_interface(__FILE__, __LINE__, (instance), (iid))

class FrameTest : public ::testing::TestWithParam<ShippedImporter> {
protected:
    const UUIDBytes factoryID_ = uuid_bytes(GetParam().factoryID);
};

TEST_P(FrameTest, WrongTypeGivesNullAndRegistersNothing) {
    LoadedPlugin plugin(GetParam().name);
    // Built after the module is loaded, so that objects made by the loading do not count as a
    // change.
    testsupport::LiveObjects live;
    const int64_t before = host_instance_count(factoryID_);
    // A well-formed UUID object that names the interface instead of the type, so the refusal has
    // to come from comparing its value.
    HostObject* other = host_uuid_from_bytes(ImporterInterfaceID);
    EXPECT_EQ(plugin.create(other), nullptr);
    EXPECT_EQ(plugin.create(nullptr), nullptr);
    host_release(other);
    EXPECT_EQ(host_instance_count(factoryID_), before);
    EXPECT_NO_LIVE_CHANGE(live);
}

TEST_P(FrameTest, LifecycleThroughTheTable) {
    LoadedPlugin plugin(GetParam().name);
    testsupport::LiveObjects live;
    const int64_t before = host_instance_count(factoryID_);

    // A type UUID made by the host from the same bytes matches by value.
    HostObject* typeID = host_uuid_from_bytes(ImporterTypeID);
    void* instance = plugin.create(typeID);
    // Released before the live objects are compared, so that the one additional UUID found below
    // is the instance's own and not this argument.
    host_release(typeID);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(host_instance_count(factoryID_), before + 1);
    EXPECT_EQ(live.delta(HostKindUUID), 1) << "the record holds its factory identifier";

    const ImporterInterfaceTable* t = table(instance);
    EXPECT_EQ(t->_reserved, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(t->ImportFile), plugin.symbol("GetMetadataForFile"));

    void* iface = nullptr;
    EXPECT_EQ(t->QueryInterface(instance, ImporterInterfaceID, &iface), S_OK);
    EXPECT_EQ(iface, instance);
    // Creation leaves the count at 1 and the successful QueryInterface makes it 2, so this AddRef
    // returns 3. The second lookup and AddRef below bring it to 5 in the same way.
    EXPECT_COUNT(t->AddRef(instance), 3);
    void* unknown = nullptr;
    EXPECT_EQ(t->QueryInterface(instance, IUnknownID, &unknown), S_OK);
    EXPECT_EQ(unknown, instance);
    EXPECT_COUNT(t->AddRef(instance), 5);

    EXPECT_NO_INTERFACE(instance, ImporterTypeID);
    EXPECT_NO_INTERFACE(instance, factoryID_);
    const UUIDBytes foreign = {{0x6E, 0xBC, 0x27, 0xC4}};
    EXPECT_NO_INTERFACE(instance, foreign);
    EXPECT_COUNT(t->AddRef(instance), 6);  // failed lookups left the count alone

    // Five releases take the count from 6 down to 1. The last one stands apart so that the
    // instance can be seen still registered before it and gone after it. ULONG is unsigned, so the
    // loop has to stop at 1: a condition of >= 0 would hold forever.
    for (ULONG expected = 5; expected >= 1; --expected) EXPECT_COUNT(t->Release(instance), expected);
    EXPECT_EQ(host_instance_count(factoryID_), before + 1);
    EXPECT_COUNT(t->Release(instance), 0);
    EXPECT_EQ(host_instance_count(factoryID_), before);
    EXPECT_NO_LIVE_CHANGE(live);
}

TEST_P(FrameTest, TwoInstancesShareOnlyTheTable) {
    LoadedPlugin plugin(GetParam().name);
    testsupport::LiveObjects live;
    const int64_t before = host_instance_count(factoryID_);
    void* a = plugin.create();
    void* b = plugin.create();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(table(a), table(b));
    EXPECT_EQ(live.delta(HostKindUUID), 2) << "each record has its own identifier object";
    EXPECT_EQ(host_instance_count(factoryID_), before + 2);
    // Releasing one instance must take away just its own registration; the other stays counted
    // until its own release.
    EXPECT_COUNT(table(a)->Release(a), 0);
    EXPECT_EQ(host_instance_count(factoryID_), before + 1);
    EXPECT_COUNT(table(b)->Release(b), 0);
    EXPECT_EQ(host_instance_count(factoryID_), before);
    EXPECT_NO_LIVE_CHANGE(live);
}

// The importer's name becomes the suffix of each test's name, so names must be unique and made of
// letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Importers, FrameTest, ::testing::ValuesIn(testsupport::kShippedImporters),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
