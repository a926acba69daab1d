#include "velkor/audio/child_failure.hpp"

#include <cstddef>
#include <string>

namespace velkor::audio::detail {
namespace {

// The tool's standard error as one line: lines joined with "; ", control characters (a
// terminal's escape sequences among them) turned into spaces, ends trimmed.
std::string one_line(const std::string& text) {
  std::string out;
  bool pending_break = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      pending_break = !out.empty();
      continue;
    }
    if (pending_break) {
      out += "; ";
      pending_break = false;
    }
    const auto byte = static_cast<unsigned char>(c);
    out += (byte < 0x20 || byte == 0x7f) ? ' ' : c;
  }
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// "pactl list short sinks|sources" lists one endpoint a line, "ID<TAB>NAME<TAB>...". False
// when pactl is missing or cannot reach the server: then the endpoint cannot be opened
// either.
bool listed_by_pactl(const std::string& name, const std::string& what) {
  std::string listing;
  if (!process::available("pactl") ||
      !process::run_capture({"pactl", "list", "short", what}, listing)) {
    return false;
  }
  std::size_t line = 0;
  while (line < listing.size()) {
    std::size_t end = listing.find('\n', line);
    if (end == std::string::npos) end = listing.size();
    const std::size_t tab = listing.find('\t', line);
    if (tab < end) {
      const std::size_t next = listing.find('\t', tab + 1);
      const std::size_t stop = next < end ? next : end;
      if (listing.compare(tab + 1, stop - tab - 1, name) == 0) return true;
    }
    line = end + 1;
  }
  return false;
}

}  // namespace

std::string pulse_child_failure(DeviceKind kind, const std::string& name,
                                const process::Pipe& child, const std::string& when) {
  const bool input = kind == DeviceKind::Input;
  const std::string tool = input ? "parec" : "paplay";
  const std::string what = input ? "sources" : "sinks";
  const std::string status = child.exit_code < 0
                                 ? tool + " was killed by a signal"
                                 : tool + " exited " + std::to_string(child.exit_code);
  std::string said = one_line(child.error_output);
  if (said.empty() && child.exit_code == 127) said = "the program could not be run";
  if (!said.empty()) said = ": " + said;

  const std::string direction = input ? "input" : "output";
  if (!listed_by_pactl(name, what)) {
    return "audio " + direction + " device not found or cannot be opened: " + name + " (" + status +
           said + "; list devices with: pactl list short " + what + ")";
  }
  return "audio " + direction + " pulse:" + name + " failed: " + status + when + said;
}

}  // namespace velkor::audio::detail
