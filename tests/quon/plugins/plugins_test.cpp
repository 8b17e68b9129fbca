// Plug-ins: which files of a directory are candidates, which candidates are
// refused and closed again, the limit of 31, unloading with the module, and
// a plug-in with all three hooks classifying, exporting and freeing.

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/quon.h"
#include "support/engine_handles.h"
#include "support/packet_builder.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using zolt_test::finalized_module;
using zolt_test::ModulePtr;
using zolt_test::new_module;

fs::path built_plugin(const std::string &name) {
    return fs::path(zolt_test::binary_dir()) / "plugins" / (name + ".so");
}

int counter(const char *name) {
    const char *text = std::getenv(name);
    return text ? std::atoi(text) : 0;
}

std::string mapped_objects() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

// A directory of its own, removed with everything in it.
class PluginDir {
  public:
    PluginDir() {
        char name[] = "/tmp/zolt_plugins_XXXXXX";
        path_ = mkdtemp(name);
    }
    ~PluginDir() { fs::remove_all(path_); }
    PluginDir(const PluginDir &) = delete;
    PluginDir &operator=(const PluginDir &) = delete;
    void copy(const std::string &plugin, const std::string &as) const {
        fs::copy_file(built_plugin(plugin), path_ / as);
    }
    std::string path() const { return path_.string(); }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

TEST(Plugins, CandidatesAndRefusals) {
    PluginDir dir;
    for (const char *name : {"a.so", "b.so", "c.so"})
        dir.copy("valid_plugin", name);
    dir.copy("no_entry_plugin", "no_entry.so");
    dir.copy("null_entry_plugin", "null_entry.so");
    dir.copy("old_version_plugin", "old_version.so");
    // Not candidates: another ending, a hidden name, a directory.
    dir.copy("valid_plugin", "plugin.so.1");
    dir.copy("valid_plugin", ".hidden.so");
    fs::create_directory(dir.file("x.so"));

    const int loads = counter("QUON_TEST_PLUGIN_LOADS");
    ModulePtr module = new_module();
    ASSERT_TRUE(module);
    EXPECT_EQ(quon_load_plugins(module.get(), dir.path().c_str()), -3);
    EXPECT_EQ(module->plugin_count, 3u);
    EXPECT_EQ(counter("QUON_TEST_PLUGIN_LOADS"), loads + 3);
    const std::string maps = mapped_objects();
    for (const char *refused : {"no_entry.so", "null_entry.so", "old_version.so"})
        EXPECT_EQ(maps.find(dir.file(refused)), std::string::npos) << refused;
    EXPECT_NE(maps.find(dir.file("a.so")), std::string::npos);

    // Destroying the module closes the loaded ones.
    const int closes = counter("QUON_TEST_PLUGIN_CLOSES");
    module.reset();
    EXPECT_EQ(counter("QUON_TEST_PLUGIN_CLOSES"), closes + 3);
    EXPECT_EQ(mapped_objects().find(dir.file("a.so")), std::string::npos);
}

TEST(Plugins, OnlyValidOnesGiveTheirCount) {
    PluginDir dir;
    dir.copy("valid_plugin", "one.so");
    dir.copy("valid_plugin", "two.so");
    ModulePtr module = new_module();
    EXPECT_EQ(quon_load_plugins(module.get(), dir.path().c_str()), 2);
    EXPECT_EQ(quon_load_plugins(nullptr, dir.path().c_str()), -1);
    EXPECT_EQ(quon_load_plugins(module.get(), nullptr), -1);
    EXPECT_EQ(quon_load_plugins(module.get(), dir.file("missing").c_str()), -1);
    EXPECT_EQ(module->plugin_count, 2u);
}

TEST(Plugins, ThirtyOneAtMostAndTheNextIsNeverOpened) {
    PluginDir dir;
    for (int i = 0; i < 32; i++)
        dir.copy("valid_plugin", "copy" + std::to_string(i) + ".so");
    const int loads = counter("QUON_TEST_PLUGIN_LOADS");
    ModulePtr module = new_module();
    EXPECT_EQ(quon_load_plugins(module.get(), dir.path().c_str()), -1);
    EXPECT_EQ(module->plugin_count, 31u);
    EXPECT_EQ(counter("QUON_TEST_PLUGIN_LOADS"), loads + 31);
    // Full: a further directory only fails.
    EXPECT_EQ(quon_load_plugins(module.get(), dir.path().c_str()), -32);
}

TEST(Plugins, AllThreeHooks) {
    PluginDir dir;
    dir.copy("full_plugin", "full.so");
    ModulePtr module = finalized_module([&](quon_module *m) {
        ASSERT_EQ(quon_load_plugins(m, dir.path().c_str()), 1);
    });
    ASSERT_TRUE(module);
    const uint16_t plug = quon_protocol_id_by_name(module.get(), "PlugProto");
    ASSERT_NE(plug, 0);
    EXPECT_TRUE(quon_protocol_is_custom(module.get(), plug));

    const int frees = counter("QUON_TEST_PLUGIN_FREES");
    {
        zolt_test::FlowPtr flow = zolt_test::new_flow();
        quon_classification result{};
        for (const char *text : {"PLUG hello", "PLUG again"}) {
            auto packet = zolt_test::PacketBuilder::ipv4("10.9.0.1", "10.9.0.2")
                              .udp(40000, 40001)
                              .payload(text)
                              .build();
            result = quon_classify_packet(module.get(), flow.get(), packet.data(),
                                          static_cast<uint16_t>(packet.size()), 1000, nullptr);
        }
        EXPECT_EQ(result.app, plug);

        quon_serializer serializer{};
        ASSERT_EQ(quon_serializer_init(&serializer, QUON_FORMAT_JSON_LINES), 0);
        ASSERT_EQ(quon_serialize_flow(module.get(), flow.get(), 4, 17, 0, 0, 0, nullptr, nullptr,
                                      0, 0, result, &serializer),
                  0);
        ASSERT_EQ(quon_serializer_end_record(&serializer), 0);
        uint32_t length = 0;
        const char *text = quon_serializer_buffer(&serializer, &length);
        const std::string json(text, length);
        quon_serializer_destroy(&serializer);
        const size_t quon_block = json.find("\"quon\"");
        const size_t key = json.find("\"plugproto_packets\":1");
        EXPECT_NE(quon_block, std::string::npos) << json;
        EXPECT_NE(key, std::string::npos) << json;
        EXPECT_GT(key, quon_block) << json;
        EXPECT_EQ(counter("QUON_TEST_PLUGIN_FREES"), frees);
    }
    // Releasing the flow frees the plug-in's data through its hook.
    EXPECT_EQ(counter("QUON_TEST_PLUGIN_FREES"), frees + 1);
}

} // namespace
