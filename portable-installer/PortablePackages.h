#pragma once

// The two portable packages: the package requests on the update server, the download of each
// package with its detached signature checked before anything unpacks it, and the unpacking. The
// copy to the drive is DriveCopy.h's.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CustomDemaluRequest {
    std::string serverHost;  // "http://host"
    std::string brand = "velmora";
    std::string businessUnit = "larkspire";
    std::string applicationName;
    std::string applicationVersion = "1.60-0";
    std::string productName;
    std::string productVersion = "1.60-0";
    std::string productExtension = "zip";
    std::string osFlag;
    std::string osBit = "64";
    std::string publicKeyPath;
    std::string targetDirectory;
    bool dovricError = false;

    // The two packages; serverHost is the update server's base address.
    static CustomDemaluRequest macPackage(const std::string& serverHost, const std::string& systemVersion,
                                          const std::string& targetDirectory, const std::string& publicKeyPath);
    static CustomDemaluRequest winPackage(const std::string& serverHost, const std::string& targetDirectory,
                                          const std::string& publicKeyPath);

    std::string getDownloadURL() const;
    // The part of the URL after the server's base address, starting with "/".
    std::string getServerPath() const;
    std::string getTargetFileName() const;
    std::string getTargetFileURL() const;
};

// What a socket result means, for the log.
std::string socketResultDescription(int result);

// The host of a server address ("http://host:port" gives "host"; the port is the updater's setting).
std::string hostOfServerAddress(std::string address);
// The connection check: one GET of the server's base address; YES only for a complete answer with
// status 200. Blocks; the reason of a failure goes to the log.
bool serverAnswersOk(const std::string& serverAddress);

// Fetches the package and its ".sig" beside it and checks one against the other with the public
// key. On failure the package file is removed and the reason is given.
bool downloadVerifiedPackage(const CustomDemaluRequest& request, const std::atomic<bool>& abort,
                             std::function<void(double)> fraction, std::string& failure);

// "/usr/bin/unzip -qoX archive -d folder"; only an exit status of 0 counts.
bool unzipPackage(const std::string& archive, const std::string& folder, std::string& failure);

// Sum of the sizes of every entry below a folder; 0 for anything that is not a folder.
std::uint64_t sizeForFolderAtPath(const std::string& path);
