// The simulated world's update server (see ScenarioParts.h).
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "Program/ScenarioParts.h"
#include "platform/core/Bundle.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"

namespace scenario {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyName = "Velmora Updater Public Key.pem";
constexpr const char* kToolBundle = "VornPresentationUpdater.app";

// The tool the updater and the application check signatures with; the run makes its key and signs
// with it too, so the program needs nothing of the tree it was built from.
constexpr const char* kSignatureTool = "/usr/bin/openssl";

bool runSignatureTool(std::vector<std::string> args) {
    platform::Process p(kSignatureTool, std::move(args));
    p.setStandardOutput(platform::Process::Stream::Null);
    p.setStandardError(platform::Process::Stream::Null);
    if (!p.launch()) return false;
    const auto end = p.waitUntilExit();
    return end.reason == platform::ProcessTermination::Reason::Exit && end.status == 0;
}

// A key pair as a packager makes one: EC P-256, the private key readable by the user only.
bool makeKeyPair(const std::string& privateKey, const std::string& publicKey) {
    return runSignatureTool(
               {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", privateKey}) &&
           ::chmod(privateKey.c_str(), 0600) == 0 &&
           runSignatureTool({"pkey", "-in", privateKey, "-pubout", "-out", publicKey});
}

// The text of a file's ".sig" as packagers publish it: the signature's bytes from last to first, as
// lower-case hexadecimal.
bool signFile(const std::string& privateKey, const std::string& file, std::string& signature) {
    const std::string raw = file + ".raw";
    std::string bytes;
    const bool signedIt = runSignatureTool({"dgst", "-sign", privateKey, "-out", raw, file}) &&
                          platform::readTextFile(raw, bytes, platform::kSmallFileLimit) && !bytes.empty();
    ::unlink(raw.c_str());
    if (!signedIt) return false;
    static const char* const kDigits = "0123456789abcdef";
    signature.clear();
    for (auto b = bytes.rbegin(); b != bytes.rend(); ++b) {
        const auto byte = static_cast<unsigned char>(*b);
        signature += kDigits[byte >> 4];
        signature += kDigits[byte & 0x0F];
    }
    return true;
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

// The children of this program whose program file lies in `folder`: the updater tools it started
// from the laid-out application.
std::vector<pid_t> childrenRunningFrom(const std::string& folder) {
    std::error_code ec;
    const std::string inside = fs::weakly_canonical(folder, ec).string() + "/";
    const pid_t self = ::getpid();
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        if (!platform::readTextFile(entry.path().string() + "/stat", stat, platform::kSmallFileLimit))
            continue;
        // "pid (name) state ppid ...": the name may hold anything, so the fields count from its end.
        const auto close = stat.rfind(')');
        char state = 0;
        long parent = 0;
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2 || parent != self)
            continue;
        const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
        if (!ec && exe.rfind(inside, 0) == 0) children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

// Ends the updater tools started from the run's folder and waits for them, so none reads the folder
// (its key, its bundle) while it goes. A tool that outlasts its ordered end is killed.
void endToolsRunningFrom(const std::string& folder) {
    const auto children = childrenRunningFrom(folder);
    for (const pid_t pid : children) ::kill(pid, SIGTERM);
    for (const pid_t pid : children) {
        const auto killAfter = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            // Left for its watcher to reap; gone already (ECHILD) counts as ended.
            siginfo_t info{};
            const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if ((r == 0 && info.si_pid == pid) || (r < 0 && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() > killAfter) ::kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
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
    // Everything of the run stays in its root: the server's folder, and through TMPDIR what the
    // updater tool, which inherits it, puts in its temporary folder (the application's updates
    // folder, where the tool downloads, is in the root's home anyway).
    const std::string temporary = platform::hostPath("/tmp");
    if (!platform::makeDirectories(temporary, 0700))
        return fail("cannot make the folder \"" + temporary + "\"");
    ::setenv("TMPDIR", temporary.c_str(), 1);
    std::string folder = temporary + "/velmora-update-server-XXXXXX";
    if (!::mkdtemp(folder.data())) return fail("cannot make a folder for the update server");
    server->folder_ = folder;

    // A key pair for this run only, made as a packager makes one (the folder is the user's own,
    // mode 0700, and goes at the end).
    const std::string keys = folder + "/keys";
    const std::string privateKey = keys + "/Velmora Updater Private Key.pem", publicKey = keys + "/" + kKeyName;
    if (!packagesSigned && (::mkdir(keys.c_str(), 0700) != 0 || !makeKeyPair(privateKey, publicKey)))
        return fail(std::string("cannot make the update server's signing key with ") + kSignatureTool);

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
        if (!written || !signFile(privateKey, copy, p.signature))
            return fail("cannot sign the update package \"" + it->path().string() + "\"");
        server->packages_.push_back(std::move(p));
    }
    if (ec) return fail("cannot read the update packages in \"" + packages + "\"");
    fs::remove(privateKey, ec);
    fs::remove(folder + "/unsigned", ec);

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
        endToolsRunningFrom(folder_);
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
