#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "installer/VLInstallTasks.h"

TEST(InstallingUser, IsTheCallersIdentityAndANamedUserMustBeThatCaller) {
    const auto nobody = platform::raised::accountOfUser("nobody");
    if (!nobody) GTEST_SKIP() << "needs the unprivileged account";
    const std::string uid = std::to_string(nobody->ids.uid);
    struct Case {
        const char* name;
        std::optional<std::string> named;
        unsigned realUid;
        const char* pkexecUid;
        std::string user;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"an ordinary caller, unnamed", std::nullopt, nobody->ids.uid, nullptr, "nobody"},
        {"an ordinary caller naming itself", "nobody", nobody->ids.uid, nullptr, "nobody"},
        {"an ordinary caller naming root", "root", nobody->ids.uid, nullptr, ""},
        // Only a program raised by pkexec (real user root) takes PKEXEC_UID; an ordinary caller's is ignored.
        {"an ordinary caller's own PKEXEC_UID", "root", nobody->ids.uid, "0", ""},
        {"pkexec's caller naming itself", "nobody", 0, uid.c_str(), "nobody"},
        {"pkexec's caller naming root", "root", 0, uid.c_str(), ""},
        {"pkexec's caller, unnamed", std::nullopt, 0, uid.c_str(), "nobody"},
        {"a PKEXEC_UID that is no user id", "nobody", 0, "65534x", ""},
        {"root naming another account", "nobody", 0, nullptr, "nobody"},
        {"root, unnamed", std::nullopt, 0, nullptr, "root"},
        {"a path for a name", "../nobody", 0, nullptr, ""},
        {"an empty name", "", 0, nullptr, ""},
        {"an unknown name", "velmora-no-such-user", 0, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VLInstallingUser user = VLInstallingUserFor(c.named, c.realUid, c.pkexecUid);
        EXPECT_EQ(user.account ? user.account->name : std::string(), c.user) << user.refusal;
        EXPECT_EQ(user.refusal.empty(), !c.user.empty());
    }
}
