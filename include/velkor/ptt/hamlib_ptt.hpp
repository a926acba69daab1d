#pragma once
// Push-to-talk through a Hamlib rigctld daemon over TCP. The keyer sends "T 1\n" to key and
// "T 0\n" to release, and waits after each command for a reply line carrying "RPRT <status>"
// (0 = done). Connect and key-up failures raise velkor::PTTError, a bad port text
// velkor::ConfigError; release failures are only logged (logger "velkor.ptt").
//
// Threads: a keyer is created and destroyed on the transmitting thread; it holds no lock.
// Its constructor and destructor each block that thread for 100 ms (key-up delay, tail).
#include <string>

namespace velkor::ptt {

// The default host when the endpoint text names none: the IPv4 loopback address.
inline constexpr const char* kDefaultHost = "127.0.0.1";
// rigctld's default TCP port.
inline constexpr int kDefaultPort = 4532;

struct Endpoint {
  std::string host;
  int port = kDefaultPort;
};

// "host:port", "host", ":port", "host:" or "" (missing parts take the defaults). The port
// text is read as std::stoi reads it (leading blanks and a sign accepted, trailing junk
// ignored); no number, or one that does not fit an int, raises ConfigError
// "invalid --hamlib-ptt port '<text>'". The text is cut at its first ':'.
Endpoint parse_endpoint(const std::string& text);

// Scoped keyer: the constructor connects and keys the transmitter (returning 100 ms after
// the daemon confirmed), the destructor waits a 100 ms tail, releases and closes. An empty
// endpoint text gives an inactive keyer that never connects.
class HamlibPtt {
 public:
  explicit HamlibPtt(const std::string& endpoint);
  ~HamlibPtt();
  HamlibPtt(const HamlibPtt&) = delete;
  HamlibPtt& operator=(const HamlibPtt&) = delete;
  HamlibPtt(HamlibPtt&&) = delete;
  HamlibPtt& operator=(HamlibPtt&&) = delete;

 private:
  int fd = -1;  // the connected socket; -1 when inactive or released
};

}  // namespace velkor::ptt
