// One worker process's side of the contention load: requests of one engine on one key table,
// made back to back. A worker is warmed up when made (its first request has run, keeping on
// until it got a block), so that the load measures the steady state of a running program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

enum class TLoadEngine {
  Quorin,  // TQuorin::GetNewKey with the default MaxRetries (10) and its fixed retry schedule
  Bare     // the bare SQLite cycle waiting in SQLite's busy handler (BareBusyTimeoutMs)
};

inline constexpr int BareBusyTimeoutMs = 5000;

// "quorin" or "bare"; throws std::invalid_argument for anything else.
TLoadEngine ParseLoadEngine(const std::string& Name);

class TLoadWorker {
public:
  virtual ~TLoadWorker() = default;
  // One request of Reserve keys: true when a block was handed out, false when the request
  // gave up on a held table ("Max retries", or the busy timeout). Throws on any other failure.
  virtual bool Request() = 0;
};

// REQUIRES a QCoreApplication for TLoadEngine::Quorin.
std::unique_ptr<TLoadWorker> MakeLoadWorker(TLoadEngine Engine, const std::filesystem::path& File,
                                            int32_t Reserve);
