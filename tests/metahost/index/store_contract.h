// What every index store must do, run for each store this build has: the
// stores under test are rows of stores_under_test(), each opened as the
// commands open it (through its location and its module). A test of the
// contract is a TEST_P of a fixture derived from StoreContract, instantiated
// with INSTANTIATE_STORE_CONTRACT; it opens its index with open().
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "index/index_location.h"
#include "index/store_module.h"
#include "support/temp_dir.h"
#ifdef METAHOST_STORE_POSTGRESQL
#include "support/pg_cluster.h"
#endif

namespace metahost::index {

struct StoreUnderTest {
    const char* name;  // a test name's part: letters and digits only
    // The location of a new, empty index for one test, in `dir` for a store
    // of files; empty when the store cannot be reached here (the test is
    // skipped, saying `why`).
    std::function<std::string(const std::filesystem::path& dir, std::string& why)> fresh;
};

// A new database in the cluster of the ctest fixture (pg_cluster.h), left
// for the cluster's end to remove.
inline std::string fresh_postgresql_index(std::string& why) {
#ifdef METAHOST_STORE_POSTGRESQL
    const auto cluster = testsupport::pg_cluster();
    if (!cluster) {
        why = "no PostgreSQL cluster (run through ctest)";
        return "";
    }
    static int made = 0;
    const std::string name = "contract" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    testsupport::pg_run(*cluster, "postgres", "CREATE DATABASE " + name);
    return "postgresql://" + cluster->user + "@127.0.0.1:" + cluster->port + "/" + name;
#else
    why = "this metahost was built without the PostgreSQL store";
    return "";
#endif
}

inline std::vector<StoreUnderTest> stores_under_test() {
    return {
        {"SQLite", [](const std::filesystem::path& dir, std::string&) { return (dir / "index.db").string(); }},
        {"PostgreSQL", [](const std::filesystem::path&, std::string& why) { return fresh_postgresql_index(why); }},
    };
}

class StoreContract : public ::testing::TestWithParam<StoreUnderTest> {
protected:
    void SetUp() override {
        std::string why;
        location_ = GetParam().fresh(dir_.path(), why);
        if (location_.empty()) GTEST_SKIP() << GetParam().name << ": " << why;
    }

    // The test's index, made by the first Create.
    std::unique_ptr<IndexStore> open(Access access) const {
        return open_index_store(store_location(location_), access);
    }
    const std::string& location() const { return location_; }

private:
    testsupport::ScratchDir dir_{"metahost-store"};
    std::string location_;
};

inline std::string store_name(const ::testing::TestParamInfo<StoreUnderTest>& info) { return info.param.name; }

}  // namespace metahost::index

// Each TEST_P of `fixture` runs for every store.
#define INSTANTIATE_STORE_CONTRACT(fixture)                                                               \
    INSTANTIATE_TEST_SUITE_P(Stores, fixture, ::testing::ValuesIn(::metahost::index::stores_under_test()), \
                             ::metahost::index::store_name)
