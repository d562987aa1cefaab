// The simulated world's update server (see ScenarioParts.h).
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Program/ScenarioParts.h"
#include "platform/core/Bundle.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"

namespace scenario {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyName = "Velmora Updater Public Key.pem";
constexpr const char* kToolBundle = "VornPresentationUpdater.app";

// Runs one of the source tree's scripts (scripts/<name>); true when it ended with status 0.
bool runScript(const std::string& name, std::vector<std::string> args) {
    platform::Process p(std::string(sourceTree()) + "/scripts/" + name, std::move(args));
    p.setStandardOutput(platform::Process::Stream::Null);
    p.setStandardError(platform::Process::Stream::Null);
    if (!p.launch()) return false;
    const auto end = p.waitUntilExit();
    return end.reason == platform::ProcessTermination::Reason::Exit && end.status == 0;
}

// Packages of a scenario are small test archives; the limit only keeps a device out.
bool readWhole(const fs::path& path, std::string& bytes) {
    return platform::readTextFile(path.string(), bytes, 256u << 20);
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The folder's own name and everything in it, as links: the copy stays as the original is.
bool linkEachEntry(const fs::path& from, const fs::path& to, const std::string& except) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return false;
    if (!fs::is_directory(from)) return true;
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        if (entry.path().filename() == except) continue;
        fs::create_symlink(fs::absolute(entry.path()), to / entry.path().filename(), ec);
        if (ec) return false;
    }
    return !ec;
}

}  // namespace

std::unique_ptr<UpdateServer> UpdateServer::start(const std::string& packages, bool withTool, bool packagesSigned,
                                                  std::string& error) {
    std::unique_ptr<UpdateServer> server(new UpdateServer());
    auto fail = [&error](const std::string& why) {
        error = why;
        return nullptr;
    };
    std::error_code ec;
    std::string folder = (fs::temp_directory_path(ec) / "velmora-update-server-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return fail("cannot make a folder for the update server");
    server->folder_ = folder;

    // A key pair for this run only, made as a packager makes one (the folder is the user's own,
    // mode 0700, and goes at the end).
    const std::string keys = folder + "/keys";
    const std::string privateKey = keys + "/Velmora Updater Private Key.pem", publicKey = keys + "/" + kKeyName;
    if (!packagesSigned && !runScript("make-update-key", {keys}))
        return fail(std::string("cannot make the update server's signing key with ") + sourceTree() +
                    "/scripts/make-update-key");

    // Every package file with its signature: the signature's bytes from last to first as hex text.
    for (auto it = fs::recursive_directory_iterator(packages, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // A file's own signature beside it (a package signed elsewhere, or a wrong one to see it
        // refused) is served as it is, in place of the run's.
        if (!it->is_regular_file() || endsWith(it->path().string(), ".sig") ||
            endsWith(it->path().string(), ".cut"))
            continue;
        Package p;
        p.folder = fs::relative(it->path().parent_path(), packages).generic_string();
        if (p.folder == ".") p.folder.clear();
        p.name = it->path().filename().string();
        if (!readWhole(it->path(), p.bytes)) return fail("cannot read the update package \"" + it->path().string() + "\"");
        // A "name.cut" beside a file holds how many of its bytes are sent before the server drops
        // the connection (a server that stops mid-download); its length is still announced whole.
        if (std::string cut; readWhole(it->path().string() + ".cut", cut)) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(cut.c_str(), &end, 10);
            if (end == cut.c_str() || n >= p.bytes.size())
                return fail("\"" + it->path().string() +
                            ".cut\" must hold a number of bytes below the file's size");
            p.cutAfter = static_cast<std::size_t>(n);
        }
        if (readWhole(it->path().string() + ".sig", p.signature)) {
            server->packages_.push_back(std::move(p));
            continue;
        }
        if (packagesSigned) return fail("\"" + it->path().string() + "\" has no signature (\".sig\") beside it");
        // Signed as a packager signs: a copy in the run's folder gets its ".sig" beside it (the
        // packages' own folder may be the source tree's).
        const std::string copy = folder + "/unsigned";
        bool written = false;
        {
            std::ofstream out(copy, std::ios::binary | std::ios::trunc);
            written = static_cast<bool>(out << p.bytes);
        }  // closed before it is signed
        if (!written || !runScript("sign-update", {privateKey, copy}) || !readWhole(copy + ".sig", p.signature))
            return fail("cannot sign the update package \"" + it->path().string() + "\"");
        server->packages_.push_back(std::move(p));
    }
    if (ec) return fail("cannot read the update packages in \"" + packages + "\"");
    fs::remove(privateKey, ec);
    for (const char* leftover : {"/unsigned", "/unsigned.sig"}) fs::remove(folder + leftover, ec);

    // The application and its tool as installed, both with this run's key: the application checks
    // what the tool downloaded with the same key as the tool. Packages signed by their packager are
    // checked by the program's own bundles as they are.
    if (!packagesSigned && !server->layOut(publicKey, withTool, error)) return nullptr;
    return server->serve(error) ? std::move(server) : nullptr;
}

bool UpdateServer::layOut(const std::string& publicKey, bool withTool, std::string& error) {
    auto fail = [&error](const std::string& why) {
        error = why;
        return false;
    };
    std::error_code ec;
    const auto& own = platform::Bundle::main();
    const fs::path app = own.bundlePath();
    const fs::path tool = app.parent_path() / kToolBundle;
    const fs::path program = tool / "Contents/MacOS/vorn-presentation-updater";
    if (app.empty() || !fs::is_regular_file(program))
        return fail("the updater tool is not beside the application (no \"" + program.string() + "\")");
    const fs::path apps = fs::path(folder_) / "Applications";
    const fs::path newApp = apps / app.filename(), newTool = apps / kToolBundle;
    const bool laidOut =
        linkEachEntry(app / "Contents/Resources", newApp / "Contents/Resources", kKeyName) &&
        fs::copy_file(app / "Contents/Info.plist", newApp / "Contents/Info.plist", ec) &&
        fs::copy_file(publicKey, newApp / "Contents/Resources" / kKeyName, ec) &&
        (!withTool || (fs::create_directories(newTool / "Contents/MacOS", ec) &&
                       fs::copy_file(tool / "Contents/Info.plist", newTool / "Contents/Info.plist", ec) &&
                       fs::create_directories(newTool / "Contents/Resources", ec) &&
                       fs::copy_file(publicKey, newTool / "Contents/Resources" / kKeyName, ec)));
    if (!laidOut) return fail("cannot lay out the application for the update server: " + ec.message());
    // The tool finds its bundle from its own file's place: linked or copied, never a symbolic link.
    const fs::path newProgram = newTool / "Contents/MacOS" / program.filename();
    if (withTool && ::link(program.c_str(), newProgram.c_str()) != 0 &&
        !fs::copy_file(program, newProgram, ec))
        return fail("cannot place the updater tool: " + ec.message());
    platform::Bundle::setMain(platform::Bundle::atPath(newApp.string()));
    return true;
}

bool UpdateServer::serve(std::string& error) {
    // Only the files read above are served: a request names one by its place and name, never a path
    // that is looked up on disk.
    http_ = std::make_unique<httplib::Server>();
    http_->Get(".*", [s = this](const httplib::Request& request, httplib::Response& response) {
        s->requests_.fetch_add(1);
        const Package* owner = nullptr;
        if (const auto* answer = s->answer(request.path, &owner)) {
            if (answer == &owner->bytes && owner->cutAfter != std::string::npos) {
                const std::size_t cut = owner->cutAfter;
                response.set_content_provider(
                    answer->size(), "application/octet-stream",
                    [answer, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        if (offset >= cut) return false;  // drops the connection
                        return sink.write(answer->data() + offset, std::min(length, cut - offset));
                    });
            } else {
                response.set_content(*answer, "application/octet-stream");
            }
        } else {
            response.status = 404;
        }
    });
    port_ = http_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        error = "cannot open the update server's port on 127.0.0.1";
        return false;
    }
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    const std::string port = std::to_string(port_);
    ::setenv("VORN_UPDATER_HOST", "127.0.0.1", 1);
    ::setenv("VORN_UPDATER_PORT", port.c_str(), 1);
    ::setenv("VORN_UPDATER_PROBE", ("127.0.0.1:" + port).c_str(), 1);
    return true;
}

UpdateServer::~UpdateServer() {
    if (http_) http_->stop();
    if (thread_.joinable()) thread_.join();
    if (!folder_.empty()) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

// A file of the folder "a/b/name" answers a request whose path holds "/a/b/" and ends in "/name";
// "/name.sig" gets its signature.
const std::string* UpdateServer::answer(const std::string& path, const Package** owner) const {
    for (const auto& p : packages_) {
        if (!p.folder.empty() && path.find("/" + p.folder + "/") == std::string::npos) continue;
        if (owner) *owner = &p;
        if (endsWith(path, "/" + p.name)) return &p.bytes;
        if (endsWith(path, "/" + p.name + ".sig")) return &p.signature;
    }
    return nullptr;
}

}  // namespace scenario
