// Importers export the same names. Loaded one after another with RTLD_GLOBAL,
// each module's factory and table must still reach that module's own code,
// never the first loaded module's definitions of the same names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "shipped_importers.h"
#include "support/plugin_loader.h"

namespace {

using testsupport::LoadedPlugin;
using testsupport::table;

// The load address of the module that holds `address`.
const void* module_base(const void* address) {
    Dl_info info{};
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

const void* code_base(auto* function) { return module_base(reinterpret_cast<const void*>(function)); }

TEST(GlobalLoading, EachTableReachesItsOwnModule) {
    std::vector<std::unique_ptr<LoadedPlugin>> plugins;
    for (const auto& shipped : testsupport::kShippedImporters) {
        plugins.push_back(std::make_unique<LoadedPlugin>(shipped.name, RTLD_NOW | RTLD_GLOBAL));
    }
    ASSERT_GE(plugins.size(), 2u) << "needs two importers exporting the same names";

    for (size_t i = 0; i < plugins.size(); ++i) {
        SCOPED_TRACE(testsupport::kShippedImporters[i].name);
        const void* own = module_base(plugins[i]->symbol(kFactoryFunctionName));
        ASSERT_NE(own, nullptr);
        void* instance = plugins[i]->create();
        ASSERT_NE(instance, nullptr);
        const ImporterInterfaceTable* t = table(instance);
        EXPECT_EQ(module_base(t), own) << "the instance's table is another module's";
        EXPECT_EQ(code_base(t->QueryInterface), own);
        EXPECT_EQ(code_base(t->AddRef), own);
        EXPECT_EQ(code_base(t->Release), own);
        EXPECT_EQ(code_base(t->ImportFile), own) << "ImportFile leads to another module's GetMetadataForFile";
        EXPECT_EQ(t->Release(instance), 0u);
    }
}

}  // namespace
