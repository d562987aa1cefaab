// What others can put in place of the agent's files (the legacy registry in the folder every user
// may write, its own registry and event file): refused at once and told, never read without end
// or waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "AgentTestSupport.h"
#include "agent/DebugLog.h"
#include "platform/core/Paths.h"
#include "platform/core/RaisedRights.h"
#include "support/HostileFiles.h"
#include "support/OtherAccount.h"

using namespace vaclient;
using agenttest::AgentFixture;

namespace {

class AgentOutsideFilesTest : public AgentFixture {};

TEST_F(AgentOutsideFilesTest, ALegacyRegistryThatIsNoPlainSmallFileIsNotCopied) {
    const std::string legacy = platform::hostPath(kLegacyRegistry);
    for (const auto& k : kHostileFileKinds) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove(registryFilePath());
        ASSERT_TRUE(placeHostileFile(legacy, k.kind, 2001));
        CapturedLog log;
        MigrateSettings(legacy);
        EXPECT_NE(::access(registryFilePath().c_str(), F_OK), 0);
        EXPECT_TRUE(log.has("refusing to open " + legacy));
    }
    // A registry that fills the size a registry may have is still taken over whole.
    const std::string full = R"({"ClientId":")" + std::string(2000 - 16, 'c') + "\"}\n";
    ASSERT_EQ(full.size(), 2000u);
    std::filesystem::remove(legacy);
    agenttest::writeAll(legacy, full);
    MigrateSettings(legacy);
    EXPECT_EQ(registryText(), full);
}

// A registry in the shared folder is taken over only when this user's earlier agent (or root) left
// it there: a link to another file, or a file another account put there, would hand foreign values
// to the user's own registry.
TEST_F(AgentOutsideFilesTest, ALegacyRegistryThroughALinkOrOfAnotherAccountIsNotCopied) {
    const std::string legacy = platform::hostPath(kLegacyRegistry);
    platform::makeDirectories(legacy.substr(0, legacy.rfind('/')), 0755);
    const std::string elsewhere = platform::hostPath("~/their-registry.json");
    agenttest::writeAll(elsewhere, "{\"ClientId\":\"linked\"}\n");
    const auto nobody = platform::raised::ownerOfUser("nobody");
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link to a registry elsewhere" : "a registry of another account");
        if (!link && (::geteuid() != 0 || !nobody)) {
            std::cout << "skipped the other account's registry: needs root and the account nobody\n";
            continue;
        }
        std::filesystem::remove(registryFilePath());
        std::filesystem::remove(legacy);
        if (link) {
            std::filesystem::create_symlink(elsewhere, legacy);
        } else {
            agenttest::writeAll(legacy, "{\"ClientId\":\"theirs\"}\n");
            ASSERT_EQ(::chown(legacy.c_str(), nobody->uid, nobody->gid), 0);
        }
        CapturedLog log;
        MigrateSettings(legacy);
        EXPECT_NE(::access(registryFilePath().c_str(), F_OK), 0) << "the registry was copied";
        EXPECT_TRUE(log.has("refusing to open " + legacy));
    }
}

// Something at the user's own registry's place when the legacy file is taken over: it stands for the
// user's registry, so nothing is copied, and it is neither followed nor waited on. A reader holds the
// pipe open, so a write into it would not block but show.
TEST_F(AgentOutsideFilesTest, WhatLiesAtTheRegistrysPlaceIsNeitherFollowedNorWaitedOnByTheTakeOver) {
    const std::string legacy = platform::hostPath(kLegacyRegistry);
    platform::makeDirectories(legacy.substr(0, legacy.rfind('/')), 0755);
    agenttest::writeAll(legacy, "{\"ClientId\":\"legacy\"}\n");
    const std::string elsewhere = platform::hostPath("~/elsewhere.json");
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "a named pipe" : "a link to a file not there yet");
        const std::string target = registryFilePath();
        std::filesystem::remove(target);
        std::filesystem::remove(elsewhere);
        int reader = -1;
        if (pipe) {
            ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
            reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        } else {
            std::filesystem::create_symlink(elsewhere, target);
        }
        MigrateSettings(legacy);
        EXPECT_EQ(std::filesystem::symlink_status(target).type(),
                  pipe ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(elsewhere)));
        if (pipe) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0);
            ::close(reader);
        }
    }
}

// A link or a pipe at the registry's or the event file's name is neither followed nor waited on: it is
// kept aside once, with one line, and a new file made, so that later runs have their ids again. A
// folder there is refused where it stands.
TEST_F(AgentOutsideFilesTest, WhatIsNoPlainFileAtAnOwnFilesNameIsKeptAsideOnceOrRefused) {
    for (const auto& k : kHostileFileKinds) {
        if (k.kind == HostileFile::Oversized) continue;  // both are read from their start or appended to
        SCOPED_TRACE(k.name);
        const bool folder = k.kind == HostileFile::Folder;
        const auto type = [](const std::string& path) {
            return std::filesystem::symlink_status(path).type();
        };
        for (const std::string& path : {registryFilePath(), agent->filename}) {
            ASSERT_TRUE(placeHostileFile(path, k.kind, 0));
            const auto planted = type(path);
            CapturedLog log;
            makeAgent();
            if (path == agent->filename) {
                // Nothing to send: the thing in the event file's place is neither taken for upload nor read.
                EXPECT_EQ(agent->upload().uploadNow(), 0);
                agent->queue().addToQueue(R"({"app":"A"})");
                agent->queue().checkQueue(1);
                EXPECT_EQ(agent->queue().size() == 0, !folder)
                    << "what cannot be stored waits in memory; what was stored leaves it";
                EXPECT_EQ(eventFileText().find(R"("app":"A")") != std::string::npos, !folder);
            } else if (folder) {
                EXPECT_THROW(agent->upload().RegistryValue("ClientId", false, nullptr), RegistryFileAccess);
            } else {
                for (int i = 0; i < 3; ++i)
                    EXPECT_EQ(agent->upload().RegistryValue("Tags", false, nullptr), "");
                EXPECT_FALSE(agent->upload().clientid().empty());
            }
            // Told once (a folder at each access that meets it).
            const auto lines = log.lines();
            const auto told = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.find("refusing to open " + path) != l.npos;
            });
            EXPECT_TRUE(folder ? told >= 1 : told == 1) << told;
            EXPECT_EQ(type(path), folder ? planted : std::filesystem::file_type::regular);
            if (!folder) {
                EXPECT_TRUE(log.has("refusing to open " + path, "; kept as " + path + ".corrupt"));
                EXPECT_EQ(type(path + ".corrupt"), planted);
            }
            std::filesystem::remove_all(path);
            std::filesystem::remove_all(path + ".corrupt");
        }
    }
}

// The debug log goes into no file but the user's alone: never through a link, never into another
// account's file, and a file of the user's that others could read or write is closed to them.
TEST_F(AgentOutsideFilesTest, TheDebugLogIsWrittenOnlyIntoTheUsersOwnFileClosedToOthers) {
    const std::string log = root.path() + "/debug.log";
    const std::string elsewhere = root.path() + "/elsewhere.txt";
    const auto nobody = platform::raised::ownerOfUser("nobody");
    enum class At { OwnFileOpenToAll, LinkToOwnFile, AnotherAccountsFile };
    for (const At at : {At::OwnFileOpenToAll, At::LinkToOwnFile, At::AnotherAccountsFile}) {
        SCOPED_TRACE(static_cast<int>(at));
        std::filesystem::remove(log);
        agenttest::writeAll(at == At::LinkToOwnFile ? elsewhere : log, "before\n");
        ASSERT_EQ(::chmod((at == At::LinkToOwnFile ? elsewhere : log).c_str(), 0666), 0);
        if (at == At::LinkToOwnFile) std::filesystem::create_symlink(elsewhere, log);
        if (at == At::AnotherAccountsFile) {
            if (::geteuid() != 0 || !nobody) {
                std::cout << "skipped another account's file: needs root and the account nobody\n";
                continue;
            }
            ASSERT_EQ(::chown(log.c_str(), nobody->uid, nobody->gid), 0);
        }
        CapturedLog told;
        const bool opened = dbg::open(log);
        dbg::close();
        EXPECT_EQ(opened, at == At::OwnFileOpenToAll);
        const std::string target = at == At::LinkToOwnFile ? elsewhere : log;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, opened ? 0600u : 0666u);
        EXPECT_EQ(agenttest::readAll(target).find("STARTUP DEBUG LOG") != std::string::npos, opened);
        EXPECT_EQ(told.has("refusing to open " + log), !opened);
    }
}

// The agent's files are the user's alone whatever their folder was before (Debian homes are 0755):
// the folder goes to 0700, the files are 0600, and what another account wrote there (or could have
// written: a file open to others) is kept aside, never taken for the user's ids and limits.
TEST_F(AgentOutsideFilesTest, AnotherAccountCanNeitherReadNorWriteTheAgentsFiles) {
    const auto nobody = platform::raised::ownerOfUser("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the account nobody to act as another account";
    const std::string folder = dataDir().substr(0, dataDir().size() - 1);
    // Every folder above the data folder open to all, so only the data folder and its files can say no.
    for (auto at = std::filesystem::path(folder).parent_path(); at.string().size() >= root.path().size();
         at = at.parent_path())
        ASSERT_EQ(::chmod(at.c_str(), 0755), 0) << at;
    const std::string registry = registryFilePath(), events = folder + "/vaevents.json";
    for (const mode_t before : {0755, 0777}) {
        SCOPED_TRACE(before);
        std::filesystem::remove_all(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), before), 0);
        ASSERT_EQ(::chmod(folder.c_str(), before), 0);
        // A registry of the user's earlier agent, writable by all; an event file another account made.
        agenttest::writeAll(registry, R"({"ClientId":"anyone's"})"
                                      "\n");
        ASSERT_EQ(::chmod(registry.c_str(), 0666), 0);
        if (before == 0777) {
            ASSERT_EQ(
                runAsAccount(*nobody, [&] { return std::to_string(::creat(events.c_str(), 0666) >= 0); }),
                "1");
        }

        CapturedLog log;
        makeAgent();
        EXPECT_NE(agent->upload().clientid(), "anyone's");
        agent->queue().addToQueue(R"({"app":"A"})");
        agent->queue().checkQueue(1);
        EXPECT_TRUE(log.has("refusing to open " + registry + ": others may write it; kept as " + registry));
        if (before == 0777) {
            EXPECT_TRUE(log.has("refusing to open " + events + ": it belongs to user id " +
                                std::to_string(nobody->uid) + "; kept as"));
        }
        ASSERT_NE(eventFileText().find(R"("app":"A")"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        const auto reached = runAsAccount(*nobody, [&] {
            std::string out;
            for (const auto& file : {registry, events})
                for (const int flags : {O_RDONLY, O_WRONLY | O_APPEND})
                    if (const int fd = ::open(file.c_str(), flags | O_CLOEXEC); fd >= 0) {
                        out += file + (flags == O_RDONLY ? " read; " : " written; ");
                        ::close(fd);
                    }
            if (const int fd = ::creat((folder + "/planted").c_str(), 0666); fd >= 0) {
                out += "a file made beside them";
                ::close(fd);
            }
            return out;
        });
        EXPECT_EQ(reached, "");
    }
}

// A data folder that is a link, or one inside a folder of the user's that others may write (they could
// swap it), is no folder of the user's: the agent reads and writes nothing through it, and tells why.
TEST_F(AgentOutsideFilesTest, ADataFolderOthersCouldSwapIsRefusedAndNothingIsWrittenThroughIt) {
    const std::string folder = dataDir().substr(0, dataDir().size() - 1);
    const std::string parent = std::filesystem::path(folder).parent_path().string();
    const std::string elsewhere = root.path() + "/elsewhere";
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(elsewhere);
        if (link) {
            std::filesystem::create_directory_symlink(elsewhere, folder);
        } else {
            std::filesystem::create_directory(folder);
            ASSERT_EQ(::chmod(parent.c_str(), 0777), 0);
        }
        CapturedLog log;
        makeAgent();
        EXPECT_THROW(agent->upload().RegistryValue("ClientId", false, nullptr), RegistryFileAccess);
        agent->queue().addToQueue(R"({"app":"A"})");
        agent->queue().checkQueue(1);
        EXPECT_TRUE(std::filesystem::is_empty(link ? elsewhere : folder));
        EXPECT_TRUE(log.has("vaclient: refusing the data folder " + folder + ": " +
                            (link ? "a link" : parent + " may be written by others")));
        std::filesystem::remove(folder);
    }
}

// A data folder that is refused loses no event unseen: the run's events wait in memory (the newest,
// up to a bound) for a pass that finds the folder mended, and the run says once that they are not kept.
TEST_F(AgentOutsideFilesTest, ARefusedDataFolderKeepsTheRunsEventsInMemoryAndSaysSoOnce) {
    const std::string folder = dataDir().substr(0, dataDir().size() - 1);
    const std::string elsewhere = root.path() + "/elsewhere";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, folder);
    CapturedLog log;
    makeAgent();
    const auto notKept = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("vaclient: events are not kept: the event file") != l.npos;
        });
    };
    agent->queue().addToQueue(R"({"app":"first"})");
    agent->queue().checkQueue(1);
    agent->queue().addToQueue(R"({"app":"second"})");
    agent->queue().checkQueue(0);
    EXPECT_EQ(agent->queue().size(), 2u);
    EXPECT_EQ(notKept(), 1);
    // Past the bound the oldest go: sixteen events of 1 MiB fill it.
    const auto big = [](int n) {
        const std::string head = R"({"app":"big )" + std::to_string(n) + R"(","pad":")";
        return head + std::string((1u << 20) - head.size() - 2, 'x') + "\"}";
    };
    for (int n = 1; n <= 17; ++n) agent->queue().addToQueue(big(n));
    EXPECT_EQ(agent->queue().size(), 16u);

    std::filesystem::remove(folder);
    agent->queue().checkQueue(1);
    EXPECT_EQ(agent->queue().size(), 0u);
    const std::string text = eventFileText();
    EXPECT_EQ(text.find(R"("app":"second")"), std::string::npos);
    EXPECT_EQ(text.find(R"("app":"big 1")"), std::string::npos);
    EXPECT_NE(text.find(R"("app":"big 2")"), std::string::npos);
    EXPECT_NE(text.find(R"("app":"big 17")"), std::string::npos);
    EXPECT_EQ(notKept(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace
