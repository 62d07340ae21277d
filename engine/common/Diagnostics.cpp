#include "common/Diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace orb {
namespace {

std::mutex g_sinkLock;
ProblemSink g_sink;

}  // namespace

void ReportProblem(std::string_view text) {
  std::lock_guard hold(g_sinkLock);
  if (g_sink) {
    g_sink(text);
    return;
  }
  // One write per line, so lines of several threads never interleave.
  std::string line = "orb: ";
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void SetProblemSink(ProblemSink sink) {
  std::lock_guard hold(g_sinkLock);
  g_sink = std::move(sink);
}

}  // namespace orb
