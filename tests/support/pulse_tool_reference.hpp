#pragma once
// What the real parec or paplay reports when it cannot use an endpoint, asked of the tool
// itself at test time, so that the suites do not type in its (translated) words.
#include <string>

namespace velkor::test {

// Runs `tool --device=endpoint --raw` (parec records, paplay plays a little silence) on the
// server of this process's environment and returns "TOOL exited N: <its standard error,
// trailing line feeds removed>", the form in which the modem quotes it.
std::string pulse_tool_failure(const std::string& tool, const std::string& endpoint);

}  // namespace velkor::test
