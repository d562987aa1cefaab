// Signature files, the verifier, and the package manifest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Mac/VornMgrUpdater/AuthenticateData.h"
#include "Mac/VornMgrUpdater/ManifestFile.h"
#include "support/PackageSigning.h"
#include "support/TempRoot.h"

namespace {

void write(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

TEST(SignatureText, HexIsDecodedAndReversed) {
    struct Case {
        std::string text;
        std::vector<std::uint8_t> verified;
    } cases[] = {
        {"0a0b0c", {0x0C, 0x0B, 0x0A}},
        {"abc", {0xBC, 0x0A}},
        {"0A0B\n", {0x0B, 0x0A}},
        {"  zz0102..", {0x02, 0x01}},
        {"   ", {}},
        {"01 02", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(demalu::decodeSignatureText(c.text), c.verified) << c.text;
}

class Authentication : public ::testing::Test {
  protected:
    void TearDown() override { demalu::AuthenticateData::setVerifierForTesting({}); }
    int check(const std::string& key) {
        return demalu::AuthenticateFile(data, sig, key).authenticate();
    }
    std::string dir() const { return root.path(); }

    TempRoot root;
    std::string data = root.path() + "/pkg.zip";
    std::string sig = root.path() + "/pkg.zip.sig";
    PackageSigner* signer_ = &sharedTestSigner();
};

TEST_F(Authentication, OnlyTheSignedBytesWithTheirSignatureVerify) {
    const std::string content = "package bytes \x01\x02\x03";
    const std::string signature = signer_->signatureTextOf(content);
    struct Case {
        const char* name;
        std::string content, signature;
        int result;
    } cases[] = {
        {"signed", content, signature, demalu::kAuthenticated},
        {"with line feed", content, signature + "\n", demalu::kAuthenticated},
        {"package byte flipped", "packagf bytes \x01\x02\x03", signature, demalu::kNotAuthentic},
        {"signature byte flipped", content,
         signature.substr(0, 10) + (signature[10] == '0' ? "1" : "0") + signature.substr(11), demalu::kNotAuthentic},
        {"not hex", content, "xyz", demalu::kNotAuthentic},
    };
    for (const auto& c : cases) {
        write(data, c.content);
        write(sig, c.signature);
        EXPECT_EQ(check(signer_->publicKey()), c.result) << c.name;
        EXPECT_FALSE(std::filesystem::exists(sig + ".tmp")) << c.name;
    }
    write(data, content);
    write(sig, signature);
    EXPECT_EQ(check(""), demalu::kNoPublicKey);
    EXPECT_EQ(check(dir() + "/no-key.pem"), demalu::kNotAuthentic);
    std::filesystem::remove(sig);
    EXPECT_EQ(check(signer_->publicKey()), demalu::kSignatureUnreadable);
}

TEST_F(Authentication, OnlyAVerifierExitingWithZeroCounts) {
    write(data, "anything");
    write(sig, "0102");
    const std::string fake = dir() + "/verifier";
    struct Case {
        const char* name;
        std::string program;  // empty: not present
        int result;
    } cases[] = {
        {"exit 0", "#!/bin/sh\nexit 0\n", demalu::kAuthenticated},
        {"exit 1", "#!/bin/sh\nexit 1\n", demalu::kNotAuthentic},
        {"signal", "#!/bin/sh\nkill -9 $$\n", demalu::kNotAuthentic},
        {"cannot start", "", demalu::kNotAuthentic},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(fake);
        if (!c.program.empty()) {
            write(fake, c.program);
            ::chmod(fake.c_str(), 0755);
        }
        demalu::AuthenticateData::setVerifierForTesting(fake);
        EXPECT_EQ(check(signer_->publicKey()), c.result) << c.name;
    }
}

TEST(Manifest, FlagsAndTexts) {
    TempRoot root;
    const std::string path = root.path() + "/m.manifest";
    struct Case {
        std::string xml;
        bool elevated, force, clears;
        std::string name, arguments;
        long long size = 0;  // the package's stated length; 0: none stated
    } cases[] = {
        {"<package elevated=\"yes\"><name>N</name><arguments>--silent --lang en</arguments></package>", true,
         false, false, "N", "--silent --lang en"},
        {"<?xml version=\"1.0\"?><package force=\"1\" payloadClearsPendingStatus=\"True\" elevated=\"no\"/>",
         false, true, true, "", ""},
        {"<other force=\"1\"><arguments>x</arguments></other>", false, false, false, "", ""},
        {"<package force=\"1\"", false, false, false, "", ""},
        {"", false, false, false, "", ""},
        {"<package><size>123456</size></package>", false, false, false, "", "", 123456},
        {"<package><size>999999999999999999</size></package>", false, false, false, "", "",
         999999999999999999},
        {"<package><size>9999999999999999999</size></package>", false, false, false, "", ""},
        {"<package><size>-5</size></package>", false, false, false, "", ""},
        {"<package><size> 5</size></package>", false, false, false, "", ""},
        {"<package><size>5k</size></package>", false, false, false, "", ""},
    };
    for (const auto& c : cases) {
        write(path, c.xml);
        const auto m = demalu::ManifestFileReader::readFile(path);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->elevated, c.elevated) << c.xml;
        EXPECT_EQ(m->force, c.force) << c.xml;
        EXPECT_EQ(m->payloadClearsPendingStatus, c.clears) << c.xml;
        EXPECT_EQ(m->name, c.name) << c.xml;
        EXPECT_EQ(m->arguments, c.arguments) << c.xml;
        EXPECT_EQ(m->size, c.size) << c.xml;
    }
    const auto missing = demalu::ManifestFileReader::readFile(root.path() + "/none");
    EXPECT_FALSE(missing->force);
}

}  // namespace
