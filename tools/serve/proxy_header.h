#pragma once
// The PROXY protocol header (versions 1 and 2) a load balancer puts before a connection's own
// bytes to name the client it comes from. Parsed with strict bounds: the header is read before
// anything else of a connection, from whoever connected.

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct TProxyHeader {
  enum TStatus { NeedMore, Bad, Done } Status = NeedMore;
  std::size_t Length = 0;  // Done: the header's bytes, which the connection's own follow
  // Done: the client's address and port; none for a connection the balancer made itself (a
  // health check: LOCAL, UNKNOWN) or of a kind other than TCP, which keeps the peer's.
  std::optional<boost::asio::ip::address> Client;
  uint16_t ClientPort = 0;
  std::string Error;  // Bad: why
};

// The longest header accepted: a version 1 line is at most 107 bytes; version 2 carries the
// addresses and a few optional fields (TLVs), far less than this in practice.
constexpr std::size_t kProxyHeaderMax = 1024;

// Parses the header at the start of AData (ASize bytes received so far).
TProxyHeader ParseProxyHeader(const unsigned char *AData, std::size_t ASize);
