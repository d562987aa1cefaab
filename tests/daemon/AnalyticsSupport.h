#pragma once

// A stand-in agent program for the analytics bridge: a shell script that notes each start with its
// arguments, fills its output pipe before it reads (a bridge that does not drain would stall it),
// and appends every input line to a file until ".EOF", ".OFF" or the end of its input; or, as a
// hung agent, never reads at all.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Analytics/PZAnalytics.h"
#include "platform/core/RunLoop.h"

class ScriptAgent {
  public:
    enum class Reads { Lines, Never };
    explicit ScriptAgent(std::string folder, Reads reads = Reads::Lines) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        const std::string path = folder_ + "/vaclient";
        std::ofstream(path) << "#!/bin/sh\n"
                               "dir=\"$(dirname \"$0\")\"\n"
                               "echo \"start $*\" >> \"$dir/starts\"\n"
                            << (reads == Reads::Never ? "exec sleep 600\n"
                                                      : "head -c 200000 /dev/zero\n"
                                                        "while IFS= read -r line; do\n"
                                                        "  printf '%s\\n' \"$line\" >> \"$dir/lines\"\n"
                                                        "  case \"$line\" in .EOF|.OFF) exit 0;; esac\n"
                                                        "done\n");
        ::chmod(path.c_str(), 0755);
        PZAnalytics::setAgentPathForTesting(path);
    }
    ~ScriptAgent() { PZAnalytics::setAgentPathForTesting(std::nullopt); }
    ScriptAgent(const ScriptAgent&) = delete;
    ScriptAgent& operator=(const ScriptAgent&) = delete;

    std::vector<std::string> lines() const { return read("lines"); }
    std::vector<std::string> starts() const { return read("starts"); }
    // Waits (guarded by real time) until the agent has written n whole lines, running the main loop.
    bool waitForLines(std::size_t n) const {
        return platform::RunLoop::main()->runUntil([&] { return lines().size() >= n; },
                                                   std::chrono::milliseconds(10000));
    }

  private:
    // Whole lines only: the agent may be part way through appending a line (a long one lands in
    // the file a page at a time), and a reader must not take its start for the line.
    std::vector<std::string> read(const char* name) const {
        std::ifstream in(folder_ + "/" + name);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line) && !in.eof();) out.push_back(line);
        return out;
    }
    std::string folder_;
};
