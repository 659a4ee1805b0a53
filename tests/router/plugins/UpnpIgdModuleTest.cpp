// The built plug-in as the program loads it: the three exports by name, and arguments refused
// before anything is sent.

#include "router/PluginAbi.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace {

// RTLD_NOW makes an unresolved symbol fail in SetUp rather than at a later call.
class UpnpIgdModule : public ::testing::Test {
  protected:
    void SetUp() override {
        handle = dlopen(QM_UPNP_IGD_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle) dlclose(handle);
    }
    // A missing name gives a null function pointer, which each test checks before calling it.
    template <typename F> F Export(const char* name) { return reinterpret_cast<F>(dlsym(handle, name)); }
    void* handle = nullptr;
};

TEST_F(UpnpIgdModule, ExportsTheCallFormAndAVersion) {
    ASSERT_NE(Export<TPortForwardFunc>(QM_PLUGIN_EXPORT_GET), nullptr);
    ASSERT_NE(Export<TPortForwardFunc>(QM_PLUGIN_EXPORT_SET), nullptr);
    const auto version = Export<TPluginVersionFunc>(QM_PLUGIN_EXPORT_VERSION);
    ASSERT_NE(version, nullptr);
    const std::string text = version();
    std::smatch parts;
    // The version text must be four dot-separated decimal numbers, each no larger than 65535.
    ASSERT_TRUE(std::regex_match(text, parts, std::regex(R"((\d+)\.(\d+)\.(\d+)\.(\d+))"))) << text;
    for (int i = 1; i <= 4; ++i)
        EXPECT_LE(std::stoul(parts[i].str()), 65535u);
    // Nothing of the plug-in's insides is exported.
    EXPECT_EQ(dlsym(handle, "_ZN2qm4upnp12ParseRequestESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
}

// A null router address, an address that is not dotted and a null buffer variable are each refused
// by both exports. The buffer still points at the area, and its first byte stays zero.
TEST_F(UpnpIgdModule, RefusesUnusableArgumentsWithoutTouchingTheBuffer) {
    std::string area(QM_PLUGIN_BUFFER_SIZE, '\0');
    char* buffer = area.data();
    for (const char* name : {QM_PLUGIN_EXPORT_GET, QM_PLUGIN_EXPORT_SET}) {
        const auto call = Export<TPortForwardFunc>(name);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call(nullptr, "admin", nullptr, &buffer), qmPluginParameterError) << name;
        EXPECT_EQ(call("not-an-address", "admin", nullptr, &buffer), qmPluginParameterError) << name;
        EXPECT_EQ(call("192.168.77.1", "admin", nullptr, nullptr), qmPluginParameterError) << name;
        EXPECT_EQ(buffer, area.data());
        EXPECT_EQ(area[0], '\0');
    }
}

} // namespace
