#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// An installer folder as the launcher's resources hold it: the main installer's bundle with the
// payload (the application with a program that records its arguments, the onboarding application),
// the uninstaller (which records its own) and the launch agent.
namespace installer_payload {

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void writeText(const std::string& path, const std::string& text, unsigned mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// Returns the payload folder.
inline std::string make(const std::string& installerFolder, const std::string& appVersion = "2.1") {
    const std::string resources = installerFolder + "/VornPresentation Main Installer.app/Contents/Resources";
    const std::string payload = resources + "/Velmora.localized/Velmora Presentation.localized";
    writeText(payload + "/Velmora Presentation.app/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
              "<string>app</string><key>CFBundleVersion</key><string>" +
                  appVersion + "</string></dict></plist>");
    writeText(payload + "/Velmora Presentation.app/Contents/MacOS/app",
              "#!/bin/sh\necho \"$@\" > \"$VELMORA_ROOT/app-args\"\n", 0750);
    writeText(payload + "/Onboarding.app/Contents/Info.plist", "<plist/>");
    writeText(resources + "/VornPresentation Uninstaller.app/Contents/Resources/Uninstaller",
              "#!/bin/sh\necho \"$@\" > \"$VELMORA_ROOT/uninstaller-args\"\n", 0755);
    writeText(installerFolder + "/com.velmora.presenter.plist", "agent");
    return payload;
}

// What the started application wrote (it runs in its own process).
inline std::string appArguments(const std::string& root) {
    // The started stand-in writes one line: the shell makes the file before it writes into it, so the
    // wait is for the whole line, not for the file.
    const std::string file = root + "/app-args";
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text = std::filesystem::exists(file) ? readText(file) : std::string();
        if (!text.empty() && text.back() == '\n') break;
        ::usleep(2000);
    }
    return text;
}

}  // namespace installer_payload
