// Command line of zeto-timed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeto::timed {

struct Options {
  std::string listen = "127.0.0.1";
  int port = 8080;                  // 0 lets the system pick a free port
  std::vector<std::string> tokens;  // served query tokens
  int threads = 0;                  // 0: chosen from the machine
  // The defaults fit the usual limit of 1,024 open files: the connections, the
  // listening socket, the log and the library's own descriptors stay below it.
  int max_connections = 800;
  int max_per_address = 32;
  // Open connections per client network (see client_network). Off by default:
  // an office behind one proxy or NAT comes from one address, and often a
  // whole company from one network.
  int max_per_network = 0;   // 0: off
  int deadline_seconds = 3;  // from connecting to a complete request
  // A connection that has sent no byte this long is closed: clients send
  // their request (or ClientHello) at once, and silent ones would hold slots
  // that the per-address cap does not see when they come from many addresses.
  int first_byte_millis = 1000;  // 0: off
  std::string tls_cert;          // PEM files; both or neither
  std::string tls_key;
  // Time is served only while the host clock is synchronised and its
  // estimated error is at most this; otherwise the answer is 503.
  int max_error_millis = 100;
  // For hosts without a synchronisation daemon, whose kernel never learns
  // that the clock is right: serve whatever the clock says.
  bool ignore_clock_state = false;
  // --metrics ADDR:PORT: a second, plain-HTTP listener for /metrics and
  // /health, apart from the time port so that it can stay inside the network.
  std::string metrics_listen;  // empty: no such listener
  int metrics_port = -1;
  bool help = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line was fine
};

// args excludes the program name. Accepts "--name value" and "--name=value".
// Without any --token the token of the current program version is served.
ParsedOptions parse_options(const std::vector<std::string_view>& args);

std::string usage_text();

// An address as it stands in a log line: an IPv6 one in brackets, so that a
// port can follow it.
std::string host_for_display(const std::string& host);

// The network a client address (as inet_ntop writes it) belongs to, as the
// per-network cap counts connections: its /24 for IPv4 and for IPv4-mapped
// IPv6 ("192.0.2.0/24"), its /64 for other IPv6 ("2001:db8:1:2::/64"). A
// /24 is what one customer of a provider usually holds in IPv4, a /64 what a
// single IPv6 site or host gets. "" for text that is no address.
std::string client_network(std::string_view address);

// Worker threads to run with: by default one per core.
int effective_threads(const Options& options, unsigned hardware_threads);

}  // namespace zeto::timed
