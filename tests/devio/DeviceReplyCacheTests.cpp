// Reply cache of the device object: file name, lookups and stores, the file and its timing, the
// firmware check, and cache files that are broken or hostile.
#include <filesystem>
#include <fstream>
#include <thread>
#include <rapidxml/rapidxml.hpp>

#include "DeviceTestSupport.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "platform/core/Paths.h"
#include "support/FileText.h"
#include "support/HostileFiles.h"

using namespace devio;
namespace fs = std::filesystem;

namespace {
const char* kDataDir = "~/Library/Application Support/Velmora/";

std::string read_text(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_text(const std::string& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}
}  // namespace

class DeviceReplyCacheTest : public DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        platform::makeDirectories(platform::hostPath(kDataDir));
        fw_ = std::make_shared<SimFirmware>();
        fwIndex_ = remote_->addFeature(0x0003, firmware_handler(fw_), 0, 1);
        remote_->addFeature(0x4321, nullptr);
    }
    // A device object for the remote with the data directory set, as the manager makes it.
    void start(bool channelConnected = true) {
        make();
        if (!channelConnected) channel_->setConnected(false);
        device_->persistent_data_directory(kDataDir);
    }
    // Drops the device object (its destructor writes the cache) and makes a new one for the same remote.
    void restart(bool channelConnected = true) {
        dropDevice();
        remote_->clearCommands();
        start(channelConnected);
    }
    // Drops the device object and waits until it is gone and has written its cache, so that nothing
    // of it reaches the files of what the test does next.
    void dropDevice() {
        events_.reset();
        // The last reference may be a reader thread finishing a report: the device ends there, a
        // moment later, and only then is its cache written.
        // The weak reference expires before the destructor has written the file, so a dirty cache is
        // also waited for in the file itself.
        const bool dirty = device_->cache_dirty();
        const std::size_t entries = device_->reply_cache_size();
        const std::string file = cacheFile();
        std::weak_ptr<devio::Device> old = device_;
        device_.reset();
        for (int i = 0; i < 5000 && !old.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; dirty && i < 5000 && commandCount(file) != entries; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        channel_.reset();
    }
    static std::size_t commandCount(const std::string& file) {
        if (!fs::exists(file)) return 0;
        const std::string text = read_text(file);
        std::size_t n = 0;
        for (auto at = text.find("<command"); at != std::string::npos; at = text.find("<command", at + 1)) ++n;
        return n;
    }
    std::string cacheFile() { return platform::hostPath(device_->cache_file_path()); }
    std::string fileSignature() {
        std::string text = read_text(cacheFile());
        rapidxml::xml_document<> doc;
        doc.parse<0>(text.data());
        auto* fw = doc.first_node("cache")->first_attribute("fw");
        return std::string(fw->value(), fw->value_size());
    }
    std::size_t rootLookupsOf(unsigned id) {
        std::size_t n = 0;
        for (auto& f : remote_->commands())
            if (U(f[2]) == 0 && (U(f[3]) >> 4) == 0 && ((U(f[4]) << 8) | U(f[5])) == id) ++n;
        return n;
    }

    std::shared_ptr<SimFirmware> fw_;
    int fwIndex_ = 0;
};

TEST_F(DeviceReplyCacheTest, FileNameUsesProductIdAndPathHash) {
    struct Case {
        std::string path;
        std::uint32_t hash;
    } cases[] = {
        {"", 0x2F90404F}, {"abc", 0x3A4ECE31}, {"abcde", 0xA905341A}, {std::string(100, 'a'), 0x9AEF3E30}};
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<std::uint32_t>(Device::path_hash64(c.path)), c.hash) << c.path.size();

    sim::SimChannel::Options options;
    options.path = "abc";
    options.pid = 0x2A;
    auto device = Device::CreateDevice(manager_, sim::SimChannel::create(remote_, options));
    device->initDevice(manager_);
    device->persistent_data_directory("/data/");
    EXPECT_EQ(device->cache_file_path(), "/data/2A_3A4ECE31.xml");
    EXPECT_EQ(device->cache_file_path_generic(), "/data/2A.xml");
}

TEST_F(DeviceReplyCacheTest, IdenticalCachedLookupsSendOneRequest) {
    start();
    auto root = device_->feature<IFeature0000Root>();
    ASSERT_TRUE(root);
    unsigned index = 9;
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(root->GetFeature(0x2121, &index, nullptr, nullptr, nullptr, nullptr, Cached::Yes));
        EXPECT_EQ(index, 0u);
    }
    EXPECT_EQ(rootLookupsOf(0x2121), 1u);
    // Not cached: always asked.
    EXPECT_TRUE(root->GetFeature(0x2121, &index, nullptr, nullptr, nullptr, nullptr, Cached::No));
    EXPECT_EQ(rootLookupsOf(0x2121), 2u);
}

TEST_F(DeviceReplyCacheTest, CachedRepliesCarryTheCurrentSoftwareId) {
    manager_->swid(0xE);
    start();
    ASSERT_TRUE(device_->feature_by_id(0x4321));
    const Bytes lookup = bytes({0x10, 0xFF, 0x00, 0x0E, 0x21, 0x21});
    Bytes reply;
    ASSERT_TRUE(device_->sendSynchronousCommand(lookup, reply, Cached::Yes, {}));
    device_->perform_cache_write();
    // Stored under the fixed id 0xA.
    EXPECT_NE(read_text(cacheFile()).find("cmd=\"10FF000A2121\""), std::string::npos);

    manager_->swid(0xC);
    restart();
    ASSERT_EQ(device_->swid(), 0xC);
    const Bytes again = bytes({0x10, 0xFF, 0x00, 0x0C, 0x21, 0x21});
    ASSERT_TRUE(device_->sendSynchronousCommand(again, reply, Cached::Yes, {}));
    EXPECT_EQ(U(reply[3]), 0x0Cu);
    EXPECT_EQ(rootLookupsOf(0x2121), 0u);
}

TEST_F(DeviceReplyCacheTest, FileIsWrittenTenSecondsAfterTheFirstEntryAndByTheDestructor) {
    host();
    start();
    ASSERT_TRUE(device_->feature_by_id(0x4321));
    EXPECT_TRUE(device_->cache_dirty());
    EXPECT_FALSE(fs::exists(cacheFile()));
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(cacheFile()); }));
    EXPECT_FALSE(device_->cache_dirty());

    std::string text = read_text(cacheFile());
    rapidxml::xml_document<> doc;
    doc.parse<rapidxml::parse_declaration_node>(text.data());
    auto* decl = doc.first_node();
    ASSERT_EQ(decl->type(), rapidxml::node_declaration);
    EXPECT_STREQ(decl->first_attribute("version")->value(), "1.0");
    EXPECT_STREQ(decl->first_attribute("encoding")->value(), "utf-8");
    auto* cache = doc.first_node("cache");
    ASSERT_TRUE(cache);
    EXPECT_STREQ(cache->first_attribute("fw")->value(), "0MPK12030045AB");
    EXPECT_STREQ(cache->first_attribute("path")->value(), "sim:remote");
    std::size_t entries = 0;
    std::string previous;
    for (auto* c = cache->first_node("command"); c; c = c->next_sibling("command")) {
        const std::string cmd = c->first_attribute("cmd")->value();
        EXPECT_LT(previous, cmd);  // in key order
        previous = cmd;
        ++entries;
    }
    EXPECT_EQ(entries, device_->reply_cache_size());
    EXPECT_EQ(read_text(cacheFile()).find("\n\t<command"), read_text(cacheFile()).find("<command") - 2);

    // A later entry is in the file once the device object goes away.
    ASSERT_FALSE(device_->feature_by_id(0x2222));
    EXPECT_TRUE(device_->cache_dirty());
    const auto before = device_->reply_cache_size();
    restart();
    EXPECT_EQ(device_->reply_cache_size(), before);
}

TEST_F(DeviceReplyCacheTest, SecondConnectionIsSetUpFromTheCache) {
    start();
    const auto list = device_->features();
    ASSERT_EQ(list.size(), 4u);
    std::string version;
    ASSERT_TRUE(device_->feature<IFeature0003FirmwareInfo>()->GetFwFormattedVersion(&version));
    EXPECT_EQ(version, "12.3.45");

    // Channel down: everything comes from the file, nothing is written to the channel.
    restart(false);
    EXPECT_EQ(device_->features().size(), 4u);
    std::string again;
    ASSERT_TRUE(device_->feature<IFeature0003FirmwareInfo>()->GetFwFormattedVersion(&again));
    EXPECT_EQ(again, version);
    Byte protocol{};
    EXPECT_TRUE(device_->feature<IFeature0000Root>()->TargetSw(&protocol, nullptr));
    EXPECT_EQ(channel_->writeCount(), 0u);

    // Channel up: only the live firmware check (and its verification ping) reaches the remote.
    restart(true);
    auto& ev = events();
    EXPECT_EQ(device_->features().size(), 4u);
    for (auto& f : remote_->commands()) {
        const bool firmware = U(f[2]) == unsigned(fwIndex_);
        const bool ping = U(f[2]) == 0 && (U(f[3]) >> 4) == 1 && U(f[6]) >= 16;
        EXPECT_TRUE(firmware || ping) << toHex(f);
    }
    EXPECT_EQ(ev.firmwareChanges, 0);
}

TEST_F(DeviceReplyCacheTest, ChangedFirmwareDropsCacheAndTableAndRewritesTheFile) {
    start();
    ASSERT_EQ(device_->features().size(), 4u);
    restart();  // file written for firmware 12.3.45
    EXPECT_EQ(fileSignature(), "0MPK12030045AB");
    ASSERT_GT(device_->reply_cache_size(), 0u);

    fw_->set({{0, "MPK", 0x1300, 0x0010, 1}});
    auto& ev = events();
    clear_error();
    EXPECT_TRUE(device_->features().empty());
    EXPECT_EQ(errcode, ERR_FIRMWARE_CHANGED);
    EXPECT_EQ(ev.firmwareChanges, 1);
    EXPECT_EQ(device_->reply_cache_size(), 0u);
    EXPECT_EQ(device_->firmware_signature(), "");
    EXPECT_TRUE(device_->cache_dirty());

    // Asked for real now, under the new signature.
    EXPECT_EQ(device_->features().size(), 4u);
    EXPECT_EQ(device_->firmware_signature(), "0MPK13000010AB");
    device_->perform_cache_write();
    EXPECT_EQ(fileSignature(), "0MPK13000010AB");
}

TEST_F(DeviceReplyCacheTest, FileOfAnotherFirmwareIsNotLoadedOnceTheSignatureIsKnown) {
    start();
    ASSERT_EQ(device_->features().size(), 4u);
    device_->perform_cache_write();
    const std::string file = cacheFile();
    std::string text = read_text(file);
    text.replace(text.find("0MPK12030045AB"), 14, "0MPK99999999AB");
    write_text(file, text);
    device_->forget();
    ASSERT_TRUE(device_->load_feature_root(false));
    const auto size = device_->reply_cache_size();
    device_->perform_cache_read();
    EXPECT_EQ(device_->reply_cache_size(), size);
    EXPECT_TRUE(device_->cache_dirty());
}

TEST_F(DeviceReplyCacheTest, DeviceWithoutFirmwareInfoCachesUnderNotPresent) {
    remote_ = std::make_shared<sim::RemoteModel>(0xFF, kPid, "Remote");
    start();
    ASSERT_EQ(device_->features().size(), 2u);
    EXPECT_EQ(device_->firmware_signature(), "NotPresent");
    restart();
    EXPECT_EQ(fileSignature(), "NotPresent");
    EXPECT_GT(device_->reply_cache_size(), 0u);
}

TEST_F(DeviceReplyCacheTest, GenericFileServesADeviceWithoutItsOwnFile) {
    ASSERT_TRUE(manager_->config_set(ConfigItem::GenericReplyCache, true));
    start();
    ASSERT_EQ(device_->features().size(), 4u);
    device_->perform_cache_write();
    const std::string own = cacheFile(), generic = platform::hostPath(device_->cache_file_path_generic());
    ASSERT_TRUE(fs::exists(own));
    ASSERT_TRUE(fs::exists(generic));
    fs::remove(own);
    restart();
    EXPECT_GT(device_->reply_cache_size(), 0u);
    EXPECT_TRUE(device_->cache_dirty());
    EXPECT_FALSE(fs::exists(own));
    ASSERT_EQ(device_->features().size(), 4u);
    device_->perform_cache_write();
    EXPECT_TRUE(fs::exists(own));
}

TEST_F(DeviceReplyCacheTest, WriteReplacesTheFileInOneStep) {
    start();
    ASSERT_EQ(device_->features().size(), 4u);
    device_->perform_cache_write();
    const auto first = read_text(cacheFile());
    ASSERT_TRUE(device_->feature<IFeature0000Root>()->GetFeature(0x2222, nullptr, nullptr, nullptr, nullptr,
                                                                 nullptr, Cached::Yes));
    device_->perform_cache_write();
    EXPECT_NE(read_text(cacheFile()), first);
    // Nothing but the cache file itself is left in the directory.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(platform::hostPath(kDataDir))) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{fs::path(cacheFile()).filename()});
}

TEST_F(DeviceReplyCacheTest, BrokenOrHostileFilesAreIgnoredEntryByEntryOrWhole) {
    const std::string probe = "cmd=\"10FF001A000000\" rsp=\"10FF001A040000\"";
    auto file = [](const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<cache fw=\"\" path=\"x\">\n" + body +
               "</cache>\n";
    };
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<a>";
    struct Case {
        const char* what;
        std::string text;
        std::size_t entries;
        bool keptAside;  // a whole file that is no reply cache goes aside as ".corrupt", told
    } cases[] = {
        {"valid", file("<command " + probe + "/>"), 1, false},
        {"garbage", "this is not <<< xml &&&", 0, true},
        {"truncated", file("<command " + probe + "/>").substr(0, 70), 0, true},
        {"no cache element", "<other><command " + probe + "/></other>", 0, true},
        {"reply shorter than a report",
         file("<command cmd=\"10FF001A000000\" rsp=\"10FF001A04\"/><command " + probe + "/>"), 1, false},
        {"empty and missing attributes",
         file("<command cmd=\"\" rsp=\"10FF001A040000\"/><command rsp=\"10FF001A040000\"/><command " + probe +
              "/>"),
         1, false},
        {"command without a header", file("<command cmd=\"10FF\" rsp=\"10FF001A040000\"/>"), 0, false},
        {"reply of another command", file("<command cmd=\"10FF001A000000\" rsp=\"10FF021A040000\"/>"), 0,
         false},
        {"longer than any report",
         file("<command cmd=\"10FF001A000000\" rsp=\"10FF001A" + std::string(130, '0') + "\"/>"), 0, false},
        {"error reply feature index", file("<command cmd=\"10FF801A000000\" rsp=\"10FF801A000000\"/>"), 0,
         false},
        {"non-hex pairs skipped", file("<command cmd=\"10FF001A000000\" rsp=\"10FF001A04zz0000\"/>"), 1,
         false},
        {"deep nesting", file(deep), 0, true},
        {"comment", file("<!-- <command " + probe + "/> --><command " + probe + "/>"), 0, true},
        {"zero byte", file("<command " + probe + "/>").insert(40, 1, '\0'), 0, true},
        {"too large", file("<command " + probe + "/>" + std::string(2 << 20, ' ')), 0, true},
    };
    const std::string dir = platform::hostPath(kDataDir);
    const std::string cache =
        dir + "4B0E_" + to_hex(std::uint32_t(Device::path_hash64("sim:remote"))) + ".xml";
    for (const auto& c : cases) {
        remote_->clearCommands();
        make();
        write_text(cache, c.text);
        CapturedLog log;
        device_->persistent_data_directory(kDataDir);
        EXPECT_EQ(device_->reply_cache_size(), c.entries) << c.what;
        EXPECT_EQ(log.has("reply cache " + cache, "kept as " + cache + ".corrupt"), c.keptAside) << c.what;
        EXPECT_EQ(readFileText(cache + ".corrupt") == c.text, c.keptAside) << c.what;
        // Whatever the file held, the device works and asks the remote for what it lacks.
        EXPECT_TRUE(device_->load_feature_root(false)) << c.what;
        EXPECT_EQ(remote_->commandCount() > 0, true) << c.what;
        dropDevice();
        fs::remove_all(dir);
        platform::makeDirectories(dir);
    }
}
