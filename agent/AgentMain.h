#pragma once

#include <string>
#include <vector>

namespace vaclient {

class Agent;
class LineInput;

// The reader loop's stop results besides those of ProcessLine.
inline constexpr int kIdleShutdown = 3;

// Start-up steps before the command line: registry migration, event file, user hash, a first
// system-data collection, the cached last upload time.
void startupBeforeCommandLine(Agent& agent);
// Start-up steps after the command line: limits, reader thread, random seed and jitter, worker.
void startupAfterCommandLine(Agent& agent);
// Reads lines until a stop; returns 1, 2 or kIdleShutdown.
int readerLoop(Agent& agent, LineInput& input);
// Stops the worker after the reader's result; returns the exit status.
int stopAgent(Agent& agent, int result);

// The whole program: command line, start-up, reader loop, stop. Returns the exit status.
int vaclientMain(Agent& agent, const std::vector<std::string>& args);

}  // namespace vaclient
