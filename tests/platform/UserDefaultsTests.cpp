#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/core/UserDefaults.h"
#include "support/DeepPropertyLists.h"
#include "support/HostilePropertyLists.h"
#include "support/TempRoot.h"
#include "support/TestMount.h"

extern char** environ;

using platform::UserDefaults;
using platform::Value;

namespace {

constexpr const char* kDomain = "com.velmora.presenter";

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    platform::readFile(path, bytes);
    return bytes;
}

Value::Dictionary fileDictionary(const std::string& path) {
    auto v = platform::readPropertyList(path);
    return v ? v->dictionary() : Value::Dictionary{};
}

// Whether a process or thread waits for a lock on the file (a "->" line of /proc/locks).
bool aLockIsAwaited(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

void writeRaw(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Texts that bring the file {"list": texts} exactly to the bound of text and keys.
Value::Array textsAtTheBound() {
    const std::size_t kText = platform::kPropertyListMaxExpandedBytes / 1024;
    Value::Array texts(1023, Value(std::string(kText, 't')));
    texts.emplace_back(std::string(kText - 4, 'u'));  // "list", the key, counts 4 bytes
    return texts;
}

// Writes {"list": list} as the preferences file at `path`; its bytes.
std::vector<std::uint8_t> writeListFile(const std::string& path, const Value::Array& list) {
    const auto bytes = platform::serializePropertyList(Value(Value::Dictionary{{"list", Value(list)}}),
                                                       platform::PropertyListFormat::Binary);
    writeRaw(path, std::string(bytes.begin(), bytes.end()));
    return bytes;
}

// The error lines logged while it lives.
class ErrorLines {
  public:
    ErrorLines() {
        platform::setLogSink([this](platform::LogLevel level, std::string_view line) {
            if (level == platform::LogLevel::Error) lines.emplace_back(line);
        });
    }
    ~ErrorLines() { platform::setLogSink({}); }
    ErrorLines(const ErrorLines&) = delete;
    ErrorLines& operator=(const ErrorLines&) = delete;
    std::vector<std::string> lines;
};

}  // namespace

class UserDefaultsTest : public ::testing::Test {
  protected:
    void TearDown() override { UserDefaults::resetStandardForTesting(); }
    TempRoot root_;
};

TEST_F(UserDefaultsTest, DomainFileIsABinaryPropertyListUnderTheMappedPreferencesFolder) {
    UserDefaults d(kDomain);
    EXPECT_EQ(d.filePath(), root_.path() + "/Users/user/Library/Preferences/com.velmora.presenter.plist");
    ASSERT_TRUE(d.setObject("UIDKey", Value("abc")));
    auto bytes = fileBytes(d.filePath());
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
    EXPECT_EQ(fileDictionary(d.filePath()).at("UIDKey"), Value("abc"));
    EXPECT_TRUE(d.lastError().empty());
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerReadsButAreNeverWritten) {
    UserDefaults d(kDomain);
    d.registerDefaults({{"kSoftwareAutoUpdateKey", Value(true)}, {"firstTimeRun", Value(true)}});
    EXPECT_TRUE(d.boolForKey("kSoftwareAutoUpdateKey"));
    EXPECT_FALSE(d.hasStoredValue("kSoftwareAutoUpdateKey"));
    ASSERT_TRUE(d.setBool("firstTimeRun", false));
    ASSERT_TRUE(d.synchronize());
    auto onDisk = fileDictionary(d.filePath());
    EXPECT_EQ(onDisk.count("kSoftwareAutoUpdateKey"), 0u);
    EXPECT_EQ(onDisk.at("firstTimeRun"), Value(false));
    // Removing the stored value brings the registered one back.
    ASSERT_TRUE(d.removeObject("firstTimeRun"));
    EXPECT_TRUE(d.boolForKey("firstTimeRun"));
    EXPECT_EQ(fileDictionary(d.filePath()).count("firstTimeRun"), 0u);
    EXPECT_EQ(d.dictionaryRepresentation().size(), 2u);
}

TEST_F(UserDefaultsTest, TypedReadsAnswerTheNeutralValueForAnotherKind) {
    UserDefaults d(kDomain);
    d.setObject("bool", Value(true));
    d.setObject("int", Value(42));
    d.setObject("real", Value(2.5));
    d.setObject("text", Value("7 apples"));
    d.setObject("dict", Value(Value::Dictionary{{"a", Value(1)}}));
    d.setObject("array", Value(Value::Array{Value(1)}));
    d.setObject("data", Value(Value::Data{1, 2}));
    struct Case {
        const char* key;
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
        bool isString, isDict, isArray, isData;
    };
    const Case cases[] = {
        {"bool", true, 1, 1.0, false, false, false, false},
        {"int", true, 42, 42.0, false, false, false, false},
        {"real", true, 2, 2.5, false, false, false, false},
        {"text", false, 0, 0.0, true, false, false, false},
        {"dict", false, 0, 0.0, false, true, false, false},
        {"array", false, 0, 0.0, false, false, true, false},
        {"data", false, 0, 0.0, false, false, false, true},
        {"absent", false, 0, 0.0, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(d.boolForKey(c.key), c.asBool);
        EXPECT_EQ(d.integerForKey(c.key), c.asInteger);
        EXPECT_DOUBLE_EQ(d.doubleForKey(c.key), c.asDouble);
        EXPECT_EQ(d.stringForKey(c.key).has_value(), c.isString);
        EXPECT_EQ(d.dictionaryForKey(c.key).has_value(), c.isDict);
        EXPECT_EQ(d.arrayForKey(c.key).has_value(), c.isArray);
        EXPECT_EQ(d.dataForKey(c.key).has_value(), c.isData);
    }
    EXPECT_TRUE(d.objectForKey("absent").isNull());
}

TEST_F(UserDefaultsTest, SecondObjectSeesAWrittenValueAfterItSynchronises) {
    UserDefaults writer(kDomain);
    UserDefaults reader(kDomain);
    EXPECT_TRUE(reader.objectForKey("k").isNull());  // reader has read the (empty) domain
    writer.setInteger("k", 5);
    EXPECT_TRUE(reader.objectForKey("k").isNull());
    std::vector<Value> seen;
    reader.addObserver("k", [&](const std::string&, const Value& v) { seen.push_back(v); });
    ASSERT_TRUE(reader.synchronize());
    EXPECT_EQ(reader.integerForKey("k"), 5);
    EXPECT_EQ(seen, (std::vector<Value>{Value(5)}));
}

TEST_F(UserDefaultsTest, WritesOfTwoObjectsToDifferentKeysBothSurvive) {
    UserDefaults a(kDomain);
    UserDefaults b(kDomain);
    a.objectForKey("x");
    b.objectForKey("x");
    a.setObject("fromA", Value("a"));
    b.setObject("fromB", Value("b"));  // b never read fromA, yet must not drop it
    auto onDisk = fileDictionary(a.filePath());
    EXPECT_EQ(onDisk.at("fromA"), Value("a"));
    EXPECT_EQ(onDisk.at("fromB"), Value("b"));
}

// Run by ValueWrittenByAnotherProcessIsReadAfterSynchronise in a child process.
TEST(UserDefaultsHelper, WriteFromEnvironment) {
    const char* key = std::getenv("VELMORA_DEFAULTS_HELPER_KEY");
    if (!key) GTEST_SKIP() << "helper for a cross-process test";
    UserDefaults d(kDomain);
    ASSERT_TRUE(d.setObject(key, Value(std::string(std::getenv("VELMORA_DEFAULTS_HELPER_VALUE")))));
}

TEST_F(UserDefaultsTest, ValueWrittenByAnotherProcessIsReadAfterSynchronise) {
    UserDefaults d(kDomain);
    d.setObject("mine", Value(1));
    ASSERT_EQ(::setenv("VELMORA_DEFAULTS_HELPER_KEY", "theirs", 1), 0);
    ASSERT_EQ(::setenv("VELMORA_DEFAULTS_HELPER_VALUE", "from the child", 1), 0);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=UserDefaultsHelper.WriteFromEnvironment";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::unsetenv("VELMORA_DEFAULTS_HELPER_KEY");
    ::unsetenv("VELMORA_DEFAULTS_HELPER_VALUE");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(d.stringForKey("theirs").has_value());
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(d.stringForKey("theirs"), "from the child");
    EXPECT_EQ(d.integerForKey("mine"), 1);
}

TEST_F(UserDefaultsTest, CorruptFileGivesAnErrorAnEmptyDomainAndIsKeptAside) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"garbage", "this is not a property list"},
        {"array root",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>"},
        {"truncated binary", std::string("bplist00\xd1\x01\x02", 11)},
        {"200,000 nested XML arrays", deepXmlPropertyList(200'000)},
        {"100,000 nested binary arrays", deepBinaryPropertyList(100'000)},
    };
    // Files that nest or expand without bound, however they are built.
    for (auto& [what, bytes] : hostilePropertyLists()) cases.emplace_back(std::move(what), std::move(bytes));
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        TempRoot root;
        UserDefaults probe(kDomain);
        const auto path = probe.filePath();
        writeRaw(path, bytes);
        std::vector<std::string> errors;
        platform::setLogSink([&](platform::LogLevel level, std::string_view line) {
            if (level == platform::LogLevel::Error) errors.emplace_back(line);
        });
        UserDefaults d(kDomain);
        EXPECT_TRUE(d.objectForKey("anything").isNull());
        platform::setLogSink({});
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(path), std::string::npos);
        EXPECT_TRUE(d.dictionaryRepresentation().empty());
        EXPECT_NE(d.lastError().find("kept as"), std::string::npos) << d.lastError();
        auto kept = fileBytes(path + ".corrupt");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), bytes);
        // A later write makes a fresh file and leaves the damaged one where it was put.
        ASSERT_TRUE(d.setBool("fresh", true));
        EXPECT_EQ(fileDictionary(path).at("fresh"), Value(true));
        kept = fileBytes(path + ".corrupt");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), bytes);
    }
}

// A named pipe, a folder or a file past the read limit in the place of a domain's file is no domain
// file. The program's own is kept aside with one line, as a damaged file is, and the run's settings
// are saved in a new file; the global domain, other programs' too, is left where it is with one line,
// and nothing is written into it.
TEST_F(UserDefaultsTest, WhatIsNoDomainFileIsKeptAsideAndTheRunsSettingsSaved) {
    namespace fs = std::filesystem;
    const struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        fs::file_type kept;
        const char* why;
    } cases[] = {
        {"a named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         fs::file_type::fifo, ": a named pipe;"},
        {"a folder", [](const std::string& p) { fs::create_directories(p + "/inside"); },
         fs::file_type::directory, ": a folder;"},
        {"a file past the read limit",
         [](const std::string& p) {
             std::ofstream(p, std::ios::binary).put('x');
             fs::resize_file(p, platform::kPropertyListFileLimit + 1);
         },
         fs::file_type::regular, ": 16777217 bytes, more than the 16777216 allowed;"},
    };
    for (const char* domain : {kDomain, UserDefaults::kGlobalDomain}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(domain) + ", " + c.what);
            TempRoot root;
            const auto path = UserDefaults(domain).filePath();
            fs::create_directories(fs::path(path).parent_path());
            c.make(path);
            std::vector<std::string> lines;
            platform::setLogSink(
                [&](platform::LogLevel, std::string_view line) { lines.emplace_back(line); });
            UserDefaults d(domain);
            EXPECT_TRUE(d.objectForKey("anything").isNull());
            const bool saved = d.setBool("changed", true) && d.setInteger("again", 2);
            platform::setLogSink({});
            ASSERT_EQ(lines.size(), 1u);
            if (std::string_view(domain) == UserDefaults::kGlobalDomain) {
                EXPECT_FALSE(saved);
                EXPECT_NE(lines[0].find(path + " of a domain other programs share does not read"),
                          std::string::npos)
                    << lines[0];
                EXPECT_EQ(fs::symlink_status(path).type(), c.kept);
                EXPECT_FALSE(fs::exists(path + ".corrupt"));
                continue;
            }
            EXPECT_TRUE(saved);
            EXPECT_NE(lines[0].find("refusing to open " + path + c.why), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("kept as " + path + ".corrupt"), std::string::npos) << lines[0];
            EXPECT_EQ(fileDictionary(path),
                      (Value::Dictionary{{"changed", Value(true)}, {"again", Value(2)}}));
            EXPECT_EQ(fs::symlink_status(path + ".corrupt").type(), c.kept);
        }
    }
}

// A save under way (here one waiting for another process's lock on the file) holds up no reader and
// no writer of the main thread: a batch that ends there hands its save over, and reads and writes
// take only a copy's moment of the object's lock. The guard lets the save go if the main thread
// is held, so that a fault fails the test instead of hanging it.
TEST_F(UserDefaultsTest, TheMainThreadNeverWaitsForASave) {
    UserDefaults d(kDomain);
    ASSERT_TRUE(d.setObject("a", Value(1)));
    const int lockFd = ::open((d.filePath() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
    std::promise<void> mainThreadDone;
    std::atomic<bool> heldUp{false};
    std::thread guard([&, done = mainThreadDone.get_future()] {
        heldUp = done.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
        ::flock(lockFd, LOCK_UN);
    });
    {
        UserDefaults::WriteBatch batch;
        d.setObject("b", Value(2));
    }
    // The save has started and waits for the file's lock.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!aLockIsAwaited(d.filePath() + ".lock") && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_TRUE(aLockIsAwaited(d.filePath() + ".lock"));
    auto loop = platform::RunLoop::main();
    loop->perform([&] { d.setObject("c", Value(3)); });
    loop->runOnce();
    EXPECT_EQ(d.integerForKey("b"), 2);
    EXPECT_EQ(d.dictionaryRepresentation().size(), 3u);
    mainThreadDone.set_value();
    guard.join();
    ::close(lockFd);
    EXPECT_FALSE(heldUp);
    UserDefaults::finishSaves();
    EXPECT_EQ(fileDictionary(d.filePath()),
              (Value::Dictionary{{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}}));
}

namespace {
// Holds the next save handed over in its copy of the view while `whileHeld` runs on this (the main)
// thread, then lets it and every save after it go. False when the hold ended by itself: a fault
// held the main thread until then (it fails the test instead of hanging it).
bool whileASaveCopies(const std::function<void()>& handOver, const std::function<void()>& whileHeld) {
    std::promise<void> copying, released;
    std::shared_future<void> release = released.get_future().share();
    std::atomic<bool> first{true}, heldUp{false};
    UserDefaults::setSaveCopyHookForTesting([&, release] {
        if (!first.exchange(false)) return;
        copying.set_value();
        heldUp = release.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
    });
    {
        UserDefaults::WriteBatch batch;
        handOver();
    }
    copying.get_future().wait();
    whileHeld();
    released.set_value();
    UserDefaults::finishSaves();
    UserDefaults::setSaveCopyHookForTesting({});
    return !heldUp;
}
}  // namespace

// A save copies the view without the object's lock: a pass of the main loop that reads and writes
// while a save is in its copy (of a domain of any size) is not held up by it. A key written again
// while its save is under way stays pending with its new value and reaches the file.
TEST_F(UserDefaultsTest, MainThreadPassesDoNotWaitForASavesCopyAndKeysWrittenMeanwhileAreSaved) {
    UserDefaults d(kDomain);
    ASSERT_TRUE(d.setObject("a", Value(1)));
    auto loop = platform::RunLoop::main();
    const bool passesWentOn = whileASaveCopies([&] { d.setObject("b", Value(2)); },
                                               [&] {
                                                   loop->perform([&] {
                                                       d.setObject("c", Value(3));
                                                       EXPECT_EQ(d.integerForKey("b"), 2);
                                                       EXPECT_TRUE(d.hasStoredValue("a"));
                                                   });
                                                   loop->runOnce();
                                                   EXPECT_EQ(d.dictionaryRepresentation().size(), 3u);
                                               });
    EXPECT_TRUE(passesWentOn) << "a pass of the main loop waited for the save's copy";
    EXPECT_EQ(fileDictionary(d.filePath()),
              (Value::Dictionary{{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}}));
    const bool writeWentOn = whileASaveCopies([&] { d.setObject("c", Value(30)); },
                                              [&] {
                                                  UserDefaults::WriteBatch batch;
                                                  d.setObject("c", Value(300));
                                              });
    EXPECT_TRUE(writeWentOn) << "a write waited for the save's copy";
    EXPECT_EQ(d.integerForKey("c"), 300);
    EXPECT_EQ(fileDictionary(d.filePath()).at("c"), Value(300));
}

// The lock that keeps two processes' writes apart cannot be taken (a folder in its place): the value
// is still written, and the lock told once, not at every write.
TEST_F(UserDefaultsTest, ALockThatCannotBeTakenIsToldOnceAndTheValuesStillWritten) {
    UserDefaults d(kDomain);
    std::filesystem::create_directories(d.filePath() + ".lock");
    std::vector<std::string> errors;
    platform::setLogSink([&](platform::LogLevel level, std::string_view line) {
        if (level == platform::LogLevel::Error) errors.emplace_back(line);
    });
    EXPECT_TRUE(d.setObject("first", Value(1)));
    EXPECT_TRUE(d.setObject("second", Value(2)));
    platform::setLogSink({});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(d.filePath() + ".lock"), std::string::npos) << errors[0];
    EXPECT_NE(d.lastError().find(".lock"), std::string::npos);
    const auto stored = fileDictionary(d.filePath());
    EXPECT_EQ(stored.at("first"), Value(1));
    EXPECT_EQ(stored.at("second"), Value(2));
}

// A write the file system refuses is told with its reason (here a full disk).
TEST_F(UserDefaultsTest, AFailedWriteSaysWhy) {
    if (!TestMount::possible()) GTEST_SKIP() << "needs root to mount a small file system";
    UserDefaults d(kDomain);
    ASSERT_TRUE(d.setObject("small", Value(1)));
    const auto full =
        TestMount::tmpfs(std::filesystem::path(d.filePath()).parent_path().string(), "size=64k");
    ASSERT_TRUE(full.mounted());
    ErrorLines logged;
    EXPECT_FALSE(d.setObject("large", Value(Value::Data(256 * 1024, 7))));
    const std::string told = "cannot write preferences file " + d.filePath() + ": " + std::strerror(ENOSPC);
    EXPECT_NE(d.lastError().find(told), std::string::npos) << d.lastError();
    // Nothing half-written is left in the folder: the lock alone.
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(d.filePath()).parent_path()))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{std::string(kDomain) + ".plist.lock"});
}

TEST_F(UserDefaultsTest, SecondCorruptionIsKeptBesideTheFirst) {
    UserDefaults probe(kDomain);
    const auto path = probe.filePath();
    writeRaw(path, "first");
    UserDefaults(kDomain).objectForKey("x");
    writeRaw(path, "second");
    UserDefaults(kDomain).objectForKey("x");
    auto first = fileBytes(path + ".corrupt");
    auto second = fileBytes(path + ".corrupt-2");
    EXPECT_EQ(std::string(first.begin(), first.end()), "first");
    EXPECT_EQ(std::string(second.begin(), second.end()), "second");
}

// With every numbered name taken, a damaged file is kept under a name of its own: none kept before
// is replaced, and the run's settings are saved.
TEST_F(UserDefaultsTest, WithEveryNumberedNameTakenTheNextIsKeptBesideNeverOverOne) {
    UserDefaults probe(kDomain);
    const auto path = probe.filePath();
    writeRaw(path, "taken");
    for (int n = 1; n <= 1000; ++n) {
        const std::string name = path + ".corrupt" + (n > 1 ? "-" + std::to_string(n) : "");
        std::filesystem::copy_file(path, name);
    }
    writeRaw(path, "damaged");
    UserDefaults d(kDomain);
    EXPECT_TRUE(d.setInteger("x", 1));
    std::size_t taken = 0, kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        const auto bytes = fileBytes(entry.path());
        const std::string text(bytes.begin(), bytes.end());
        if (entry.path().string().find(".corrupt") == std::string::npos) continue;
        taken += text == "taken";
        kept += text == "damaged";
    }
    EXPECT_EQ(taken, 1000u);
    EXPECT_EQ(kept, 1u);
    UserDefaults again(kDomain);
    EXPECT_EQ(again.integerForKey("x"), 1);
}

TEST_F(UserDefaultsTest, DomainThatWouldLeaveThePreferencesFolderIsRefused) {
    for (const char* domain : {"../escape", "a/b", "", ".."}) {
        SCOPED_TRACE(domain);
        UserDefaults d(domain);
        EXPECT_FALSE(d.setObject("k", Value(1)));
        EXPECT_FALSE(d.lastError().empty());
        EXPECT_EQ(d.integerForKey("k"), 1);  // still readable in memory
    }
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/Users/user/Library/escape.plist"));
}

TEST_F(UserDefaultsTest, ObserversGetTheNewValueOnTheWritingThreadOnlyWhenItChanges) {
    UserDefaults d(kDomain);
    d.registerDefaults({{"k", Value(1)}});
    std::vector<std::pair<Value, std::thread::id>> seen;
    d.addObserver("k", [&](const std::string& key, const Value& v) {
        EXPECT_EQ(key, "k");
        EXPECT_EQ(d.objectForKey("k"), v);  // visible when told
        seen.emplace_back(v, std::this_thread::get_id());
    });
    d.addObserver("other", [&](const std::string&, const Value&) { ADD_FAILURE() << "other key observed"; });
    std::thread::id worker;
    std::thread t([&] {
        worker = std::this_thread::get_id();
        d.setInteger("k", 2);
    });
    t.join();
    d.setInteger("k", 2);  // unchanged
    d.setInteger("k", 1);  // stored value equal to the registered one: still a store, no change seen
    d.removeObject("k");   // falls back to the registered 1: unchanged
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, Value(2));
    EXPECT_EQ(seen[0].second, worker);
    EXPECT_EQ(seen[1].first, Value(1));
}

TEST_F(UserDefaultsTest, ObserverRemovedDuringDeliveryIsNotCalled) {
    UserDefaults d(kDomain);
    int second = 0;
    UserDefaults::ObserverId secondId = 0;
    d.addObserver("k", [&](const std::string&, const Value&) { d.removeObserver(secondId); });
    secondId = d.addObserver("k", [&](const std::string&, const Value&) { ++second; });
    d.setInteger("k", 1);
    d.setInteger("k", 2);
    EXPECT_EQ(second, 0);
}

TEST_F(UserDefaultsTest, ChangesArePostedAsTheDefaultsChangedNotification) {
    UserDefaults d(kDomain);
    int posts = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        this, UserDefaults::kDidChangeNotification, &d, [&](const platform::Notification&) { ++posts; });
    d.setBool("a", true);
    d.setBool("a", true);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posts, 1);
}

TEST_F(UserDefaultsTest, StandardDomainAndOtherDomainsAreSeparateFiles) {
    UserDefaults::standard().setBool("std", true);
    UserDefaults global(UserDefaults::kGlobalDomain);
    global.setBool("AppleEnableSwipeNavigateWithScrolls", false);
    UserDefaults access("com.apple.universalaccess");
    EXPECT_FALSE(access.boolForKey("std"));
    EXPECT_TRUE(
        std::filesystem::exists(platform::hostPath("~/Library/Preferences/.GlobalPreferences.plist")));
    EXPECT_EQ(fileDictionary(UserDefaults::standard().filePath()).at("std"), Value(true));
    UserDefaults::setStandardDomain("com.velmora.other");
    EXPECT_FALSE(UserDefaults::standard().boolForKey("std"));
    UserDefaults::setStandardDomain(kDomain);
    EXPECT_TRUE(UserDefaults::standard().boolForKey("std"));
}

// A burst of writes in one pass of a run loop (or any batch) reaches the file once, at its end,
// whole; nested batches write at the outermost end; an object that goes inside a batch writes its
// own, and synchronize() writes at once. On the main thread the batch's end hands the write to the
// save thread (finishSaves() waits for it); on another thread the end waits for it.
TEST_F(UserDefaultsTest, WritesInsideABatchOrARunLoopPassReachTheFileTogetherAtItsEnd) {
    UserDefaults d(kDomain);
    ASSERT_TRUE(d.setObject("before", Value("x")));
    const auto onDisk = [&] { return fileDictionary(d.filePath()); };
    {
        UserDefaults::WriteBatch outer;
        {
            UserDefaults::WriteBatch inner;
            EXPECT_TRUE(d.setInteger("a", 1));
            EXPECT_TRUE(d.setInteger("b", 2));
            EXPECT_EQ(d.integerForKey("b"), 2);  // readable from the object at once
        }
        EXPECT_EQ(onDisk().count("a"), 0u);
        EXPECT_TRUE(d.removeObject("before"));
        {
            UserDefaults gone("com.velmora.other");
            gone.setBool("c", true);
        }
        EXPECT_EQ(fileDictionary(UserDefaults("com.velmora.other").filePath()).at("c"), Value(true));
        EXPECT_EQ(onDisk(), (Value::Dictionary{{"before", Value("x")}}));
    }
    UserDefaults::finishSaves();
    EXPECT_EQ(onDisk(), (Value::Dictionary{{"a", Value(1)}, {"b", Value(2)}}));
    std::thread([&] {
        {
            UserDefaults::WriteBatch batch;
            d.setInteger("t", 6);
        }
        EXPECT_EQ(onDisk().at("t"), Value(6));
    }).join();

    {
        UserDefaults::WriteBatch batch;
        d.setInteger("s", 3);
        ASSERT_TRUE(d.synchronize());
        EXPECT_EQ(onDisk().at("s"), Value(3));
    }

    auto loop = platform::RunLoop::main();
    bool inPassOnDisk = true;
    loop->perform([&] {
        d.setInteger("p", 4);
        d.setInteger("q", 5);
        inPassOnDisk = onDisk().count("p") != 0;
    });
    loop->runOnce();
    EXPECT_FALSE(inPassOnDisk);
    UserDefaults::finishSaves();
    EXPECT_EQ(onDisk().at("p"), Value(4));
    EXPECT_EQ(onDisk().at("q"), Value(5));
}

// A batch that ends on another thread returns once its writes are on disk, also when a pass of the
// main loop handed the same domain to the saver while the batch was open (that pass's batch took
// it, and the saver is held in that save here until the thread's batch has handed its own over):
// its end waits for the saves of what it wrote, whoever handed them over.
TEST_F(UserDefaultsTest, ABatchEndingOnAnotherThreadWaitsForItsWritesWhoeverHandedThemOver) {
    UserDefaults d(kDomain);
    ASSERT_TRUE(d.setObject("a", Value(1)));
    std::mutex mutex;
    std::condition_variable changed;
    int handOvers = 0;
    bool workerEnded = false;
    bool copying = false;
    bool mainPassed = false;
    auto waitFor = [&](const std::function<bool()>& what) {
        std::unique_lock lock(mutex);
        changed.wait(lock, what);
    };
    auto note = [&](const std::function<void()>& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    };
    std::atomic<bool> first{true};
    UserDefaults::setHandOverHookForTesting([&] { note([&] { ++handOvers; }); });
    UserDefaults::setSaveCopyHookForTesting([&] {
        if (!first.exchange(false)) return;
        note([&] { copying = true; });
        // The main loop's save waits for the thread's own hand-over, or for the thread's end to
        // have returned without one.
        waitFor([&] { return handOvers >= 2 || workerEnded; });
    });
    bool written = false;
    bool onDiskAtTheEnd = false;
    std::thread worker([&] {
        {
            UserDefaults::WriteBatch batch;
            d.setObject("w", Value(2));
            note([&] { written = true; });
            waitFor([&] { return mainPassed; });
        }
        onDiskAtTheEnd = fileDictionary(d.filePath()).count("w") == 1;
        note([&] { workerEnded = true; });
    });
    waitFor([&] { return written; });
    auto loop = platform::RunLoop::main();
    loop->perform([&] { d.setObject("m", Value(3)); });
    loop->runOnce();
    waitFor([&] { return copying; });
    note([&] { mainPassed = true; });
    worker.join();
    UserDefaults::finishSaves();
    UserDefaults::setSaveCopyHookForTesting({});
    UserDefaults::setHandOverHookForTesting({});
    EXPECT_TRUE(onDiskAtTheEnd) << "the thread's batch ended before its write was on disk";
    EXPECT_EQ(fileDictionary(d.filePath()),
              (Value::Dictionary{{"a", Value(1)}, {"w", Value(2)}, {"m", Value(3)}}));
}

// A text no property list holds (not UTF-8; a key holding NUL), anywhere in a value or as its key,
// is refused when it is set, with one line, and the key keeps its value: kept, it would hold up
// every later save of the domain, in a batch or not.
TEST_F(UserDefaultsTest, AValueNoPropertyListHoldsIsRefusedWhenSetAndLaterSavesGoOn) {
    const struct Case {
        const char* what;
        std::string key;
        Value value;
        const char* why;
    } cases[] = {
        {"a text holding 0xFF", "text", Value("good\xFF"), "the byte 0xFF at 4"},
        {"a raw surrogate in a dictionary in a list", "text",
         Value(Value::Array{Value(1), Value(Value::Dictionary{{"k", Value("\xED\xA0\x80")}})}), "0xED at 0"},
        {"a key holding an overlong form", "text\xC0\xAF", Value(1), "0xC0 at 4"},
        {"a nested key holding NUL", "text", Value(Value::Dictionary{{std::string("a\0b", 3), Value(1)}}),
         "a key holds a NUL character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        UserDefaults d(kDomain);
        ASSERT_TRUE(d.setObject("text", Value("good")));
        ErrorLines logged;
        EXPECT_FALSE(d.setObject(c.key, c.value));
        const auto errors = logged.lines;
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.why), std::string::npos) << errors[0];
        EXPECT_EQ(d.objectForKey("text"), Value("good"));
        EXPECT_FALSE(d.hasStoredValue(c.key) && c.key != "text");
        EXPECT_TRUE(d.setObject("good2", Value(2)));
        {
            UserDefaults::WriteBatch batch;
            d.setObject(c.key, c.value);
            d.setObject("good3", Value(3));
        }
        UserDefaults::finishSaves();
        EXPECT_EQ(fileDictionary(d.filePath()),
                  (Value::Dictionary{{"text", Value("good")}, {"good2", Value(2)}, {"good3", Value(3)}}));
    }
}

// A flush merges over the file only when it changed since this object last read or wrote it
// (another inode, size or time): with a file of many megabytes, every write would otherwise read
// and parse it again. A file put in place with everything that identifies it kept is taken for
// unchanged (its content is not read, so the next write replaces it); one renamed into place, or
// changed in place with a new time, is read and merged.
TEST_F(UserDefaultsTest, AFlushReadsTheFileOnlyWhenItChanged) {
    UserDefaults d(kDomain);
    const auto path = d.filePath();
    ASSERT_TRUE(d.setObject("a", Value(1)));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Rewritten in place, the same size, its time set back.
    auto replaceInPlace = [&](const Value::Dictionary& content, bool keepTime) {
        const auto bytes =
            platform::serializePropertyList(Value(content), platform::PropertyListFormat::Binary);
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        if (keepTime) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::futimens(fd, times), 0);
        }
        ::close(fd);
    };
    replaceInPlace({{"a", Value(2)}}, true);
    ASSERT_TRUE(d.setObject("b", Value(1)));
    EXPECT_EQ(fileDictionary(path), (Value::Dictionary{{"a", Value(1)}, {"b", Value(1)}}));
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(d.objectForKey("a"), Value(1));

    // Renamed into place by another writer: read, merged, and seen after synchronize.
    ASSERT_TRUE(platform::writePropertyList(path, Value(Value::Dictionary{{"a", Value(3)}, {"c", Value(1)}}),
                                            platform::PropertyListFormat::Binary));
    ASSERT_TRUE(d.setObject("b", Value(2)));
    EXPECT_EQ(fileDictionary(path), (Value::Dictionary{{"a", Value(3)}, {"b", Value(2)}, {"c", Value(1)}}));
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(d.objectForKey("c"), Value(1));

    // Changed in place, with the time it was changed at.
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    replaceInPlace({{"a", Value(4)}, {"b", Value(2)}, {"c", Value(2)}}, false);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    if (after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
        GTEST_SKIP() << "the file system kept the same time for a later write";
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(d.objectForKey("a"), Value(4));
    EXPECT_EQ(d.objectForKey("c"), Value(2));
}

// A save whose bytes would exceed the read limit is refused with one line, and the file stays as it
// was: a file the program writes is always one it reads again. The value stays readable here.
TEST_F(UserDefaultsTest, ASaveBeyondTheReadLimitIsRefusedAndTheFileKept) {
    UserDefaults d(kDomain);
    ASSERT_TRUE(d.setObject("a", Value(1)));
    const auto kept = fileBytes(d.filePath());
    std::vector<std::string> errors;
    platform::setLogSink([&](platform::LogLevel level, std::string_view line) {
        if (level == platform::LogLevel::Error) errors.emplace_back(line);
    });
    const Value large(Value::Data(platform::kPropertyListFileLimit, 0x55));
    EXPECT_FALSE(d.setObject("large", large));
    platform::setLogSink({});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(d.filePath()), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("read limit"), std::string::npos) << errors[0];
    EXPECT_EQ(fileBytes(d.filePath()), kept);
    EXPECT_EQ(d.objectForKey("large"), large);
    // Once the value is smaller again, the next write takes everything.
    ASSERT_TRUE(d.setObject("large", Value(2)));
    EXPECT_EQ(fileDictionary(d.filePath()), (Value::Dictionary{{"a", Value(1)}, {"large", Value(2)}}));
}

// Preferences that read must be saved with the run's changes, or be kept aside at their first read:
// never read and then refused at every save. A shared text is written once, so a 65-byte text
// referred to 300,000 times saves; files expanding beyond the bounds, or whose value the binary form
// cannot hold within the read limit, are kept aside.
TEST_F(UserDefaultsTest, PreferencesThatReadAreSavedOrKeptAsideAtTheirFirstRead) {
    const std::string text65(65, 'x');
    std::string cjk(2 * 7'800'000, '\0');  // 7.8 M units of U+4E00, 187 MB as UTF-8 once referred to 8 times
    for (std::size_t i = 0; i < cjk.size(); i += 2) cjk[i] = '\x4E';
    const struct Case {
        const char* what;
        std::string bytes;
        std::size_t members;  // of "list", when the file reads
    } cases[] = {
        {"a 65-byte text referred to 300,000 times", preferencesReferringTo(binaryText(text65), 300'000),
         300'000},
        {"a 65-byte text referred to 999,000 times", preferencesReferringTo(binaryText(text65), 999'000), 0},
        {"an 8 MiB text referred to 8 times",
         preferencesReferringTo(binaryText(std::string(8u << 20, 'x')), 8), 0},
        {"7.8 M units of U+4E00 referred to 8 times", preferencesReferringTo(binaryText(cjk, true), 8), 0},
        {"a one-byte text of 9 MB holding an accented letter, 18 MB as UTF-16",
         preferencesReferringTo(binaryText("\xC3\xA9" + std::string(9'000'000, 'x')), 1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        const auto path = UserDefaults(kDomain).filePath();
        writeRaw(path, c.bytes);
        std::vector<std::string> errors;
        platform::setLogSink([&](platform::LogLevel level, std::string_view line) {
            if (level == platform::LogLevel::Error) errors.emplace_back(line);
        });
        UserDefaults d(kDomain);
        const Value list = d.objectForKey("list");
        const bool saved = d.setBool("changed", true);
        platform::setLogSink({});
        EXPECT_TRUE(saved);
        const auto stored = fileDictionary(path);
        EXPECT_EQ(stored.count("changed"), 1u);
        if (c.members) {
            EXPECT_TRUE(errors.empty()) << errors.front();
            EXPECT_EQ(list.array().size(), c.members);
            EXPECT_TRUE(stored.count("list") && stored.at("list") == list);
            // The text once: under two bytes a reference.
            EXPECT_LT(fileBytes(path).size(), 2 * c.members);
            EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(path + ".corrupt"), std::string::npos) << errors[0];
        EXPECT_TRUE(list.isNull());
        EXPECT_EQ(stored.size(), 1u);
        const auto kept = fileBytes(path + ".corrupt");
        EXPECT_TRUE(std::string(kept.begin(), kept.end()) == c.bytes);
    }
}

// A file exactly at a bound reads, and the first setting of the run takes it past: that save, and
// every later one of every run, would be refused. The first such save keeps the file aside, as a
// refused read does, with one line, and a new file holds what this run wrote; the run's view keeps
// what was read, and later saves go to the new file.
TEST_F(UserDefaultsTest, ASaveThatTheBoundsRefuseKeepsTheFileAsideOnceAndSavesTheRunsSettings) {
    const struct Case {
        const char* what;
        Value::Array list;
        const char* bound;
    } cases[] = {
        {"500,000 values", Value::Array(platform::kPropertyListMaxValues - 2, Value(true)), "500000 values"},
        {"24 MiB of text and keys", textsAtTheBound(), "25165824 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        const auto path = UserDefaults(kDomain).filePath();
        const auto atTheBound = writeListFile(path, c.list);
        ASSERT_FALSE(atTheBound.empty());
        ErrorLines logged;
        UserDefaults d(kDomain);
        ASSERT_EQ(d.objectForKey("list").array().size(), c.list.size());
        const bool first = d.setBool("first", true);
        const bool second = d.setObject("second", Value(2));
        const auto errors = logged.lines;
        EXPECT_TRUE(first);
        EXPECT_TRUE(second);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.bound), std::string::npos) << errors[0];
        for (const char* bound : {"levels", "500000", "25165824"})
            if (std::string_view(c.bound).find(bound) == std::string_view::npos) {
                EXPECT_EQ(errors[0].find(bound), std::string::npos) << errors[0];
            }
        EXPECT_NE(errors[0].find("kept as " + path + ".corrupt"), std::string::npos) << errors[0];
        EXPECT_EQ(fileBytes(path + ".corrupt"), atTheBound);
        EXPECT_EQ(fileDictionary(path), (Value::Dictionary{{"first", Value(true)}, {"second", Value(2)}}));
        EXPECT_EQ(d.objectForKey("list").array().size(), c.list.size());
        EXPECT_FALSE(std::filesystem::exists(path + ".corrupt-2"));
    }
}

// A file at a bound that this run's setting takes past it, and that cannot be moved aside at that
// save (its folder is read-only for a moment): it is left as it was, and the next save that can move
// it keeps it aside and writes this run's settings, all of them. The one keeping aside of a run is
// spent only by a move that happened.
TEST_F(UserDefaultsTest, AFileAtABoundThatCouldNotBeMovedIsMovedByTheNextSaveThatCan) {
    if (!TestMount::possible()) GTEST_SKIP() << "needs root to make the preferences folder read-only";
    TempRoot root;
    const auto path = UserDefaults(kDomain).filePath();
    const auto texts = textsAtTheBound();  // the cheapest file at a bound: few values
    const auto atTheBound = writeListFile(path, texts);
    ASSERT_FALSE(atTheBound.empty());
    ErrorLines logged;
    UserDefaults d(kDomain);
    ASSERT_EQ(d.objectForKey("list").array().size(), texts.size());
    {
        const auto frozen = TestMount::readOnly(std::filesystem::path(path).parent_path().string());
        ASSERT_TRUE(frozen.mounted());
        d.setBool("first", true);
        d.synchronize();
    }
    EXPECT_TRUE(fileBytes(path) == atTheBound) << "the file was changed while it could not be moved";
    EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
    d.setObject("second", Value(2));
    d.synchronize();
    EXPECT_TRUE(fileBytes(path + ".corrupt") == atTheBound)
        << "not kept aside by the save that could move it: " << testing::PrintToString(logged.lines);
    EXPECT_EQ(fileDictionary(path), (Value::Dictionary{{"first", Value(true)}, {"second", Value(2)}}));
}

// Other programs' keys are never dropped for this program's: a shared domain's file at a bound that
// this run's setting takes past it is left as it was, and the setting waits.
TEST_F(UserDefaultsTest, ASharedDomainAtABoundIsNeverStartedAfresh) {
    const auto path = UserDefaults(UserDefaults::kGlobalDomain).filePath();
    const auto atTheBound =
        writeListFile(path, Value::Array(platform::kPropertyListMaxValues - 2, Value(true)));
    ErrorLines logged;
    UserDefaults d(UserDefaults::kGlobalDomain);
    ASSERT_EQ(d.objectForKey("list").array().size(), platform::kPropertyListMaxValues - 2);
    EXPECT_FALSE(d.setBool("first", true));
    EXPECT_TRUE(fileBytes(path) == atTheBound) << "another program's file was replaced";
    EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
    ASSERT_EQ(logged.lines.size(), 1u);
    EXPECT_NE(logged.lines[0].find("other programs share it, it is left as it was"), std::string::npos)
        << logged.lines[0];
}

// A global domain whose file is a link to one the user keeps elsewhere is left alone as one that
// does not read: a save would replace the link by a file of its own, and the file the link leads to
// would keep the old values.
TEST_F(UserDefaultsTest, ASharedDomainThatIsALinkIsLeftAlone) {
    namespace fs = std::filesystem;
    const auto path = UserDefaults(UserDefaults::kGlobalDomain).filePath();
    const auto kept = platform::hostPath("~/settings/global.plist");
    const auto bytes = writeListFile(kept, Value::Array{Value(2)});
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(kept, path);
    ErrorLines logged;
    UserDefaults d(UserDefaults::kGlobalDomain);
    EXPECT_TRUE(d.objectForKey("list").isNull());
    EXPECT_FALSE(d.setBool("changed", true));
    EXPECT_FALSE(d.synchronize());
    ASSERT_EQ(fs::symlink_status(path).type(), fs::file_type::symlink);
    EXPECT_EQ(fs::read_symlink(path), kept);
    EXPECT_TRUE(fileBytes(kept) == bytes);
    ASSERT_EQ(logged.lines.size(), 1u);
    EXPECT_NE(logged.lines[0].find("does not read (a symbolic link)"), std::string::npos) << logged.lines[0];
}

// A writer that takes no lock (another program) replaces the file while a save is under way: the
// save finds it changed just before its rename and merges again, so that writer's newer value of its
// key is kept, not put back to the one read before.
TEST_F(UserDefaultsTest, AKeyAnotherWriterChangedDuringASaveKeepsItsNewValue) {
    const auto path = UserDefaults(UserDefaults::kGlobalDomain).filePath();
    auto fileOf = [](const Value::Dictionary& d) {
        return platform::serializePropertyList(Value(d), platform::PropertyListFormat::Binary);
    };
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::writeFileAtomically(path, fileOf({{"count", Value(643)}})));
    UserDefaults d(UserDefaults::kGlobalDomain);
    ASSERT_EQ(d.objectForKey("count"), Value(643));
    std::atomic<bool> first{true};
    UserDefaults::setSaveCopyHookForTesting([&] {
        if (first.exchange(false)) platform::writeFileAtomically(path, fileOf({{"count", Value(648)}}));
    });
    const bool saved = d.setBool("swipe", false);
    UserDefaults::setSaveCopyHookForTesting({});
    EXPECT_TRUE(saved);
    EXPECT_EQ(fileDictionary(path), (Value::Dictionary{{"count", Value(648)}, {"swipe", Value(false)}}));
    d.synchronize();
    EXPECT_EQ(d.objectForKey("count"), Value(648));
}
