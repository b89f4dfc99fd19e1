#include "proxy_header.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace net = boost::asio;

namespace {

constexpr std::array<unsigned char, 12> kV2Signature{0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                                     0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr std::string_view kV1Prefix = "PROXY ";
constexpr std::size_t kV1Max = 107;  // the longest version 1 line, its CRLF included

TProxyHeader Bad(std::string AWhy) {
  TProxyHeader h;
  h.Status = TProxyHeader::Bad;
  h.Error = std::move(AWhy);
  return h;
}

// A port: 1 to 5 decimal digits, no sign, no leading zero, at most 65535.
std::optional<uint16_t> Port(std::string_view AText) {
  if (AText.empty() || AText.size() > 5 || (AText.size() > 1 && AText[0] == '0')) return {};
  unsigned value = 0;
  for (const char c : AText) {
    if (c < '0' || c > '9') return {};
    value = value * 10 + unsigned(c - '0');
  }
  if (value > 65535) return {};
  return uint16_t(value);
}

TProxyHeader ParseV1(const unsigned char *AData, std::size_t ASize) {
  const std::string_view text(reinterpret_cast<const char *>(AData), std::min(ASize, kV1Max));
  const std::size_t end = text.find("\r\n");
  if (end == std::string_view::npos)
    return ASize >= kV1Max ? Bad("a version 1 header longer than 107 bytes")
                           : TProxyHeader{};
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(kV1Prefix.size(), end - kV1Prefix.size());
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    fields.push_back(rest.substr(0, space));
    if (fields.back().empty()) return Bad("a version 1 header with an empty field");
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (space != std::string_view::npos && rest.empty())
      return Bad("a version 1 header with a trailing space");
  }
  TProxyHeader h;
  h.Status = TProxyHeader::Done;
  h.Length = end + 2;
  if (!fields.empty() && fields[0] == "UNKNOWN") return h;  // the rest of the line is ignored
  if (fields.size() != 5 || (fields[0] != "TCP4" && fields[0] != "TCP6"))
    return Bad("a version 1 header that is not TCP4, TCP6 or UNKNOWN with four fields");
  boost::system::error_code ec;
  const std::string source(fields[1]), destination(fields[2]);
  const auto client = fields[0] == "TCP4" ? net::ip::address(net::ip::make_address_v4(source, ec))
                                          : net::ip::address(net::ip::make_address_v6(source, ec));
  if (ec) return Bad("a version 1 header with a bad source address");
  if (fields[0] == "TCP4")
    net::ip::make_address_v4(destination, ec);
  else
    net::ip::make_address_v6(destination, ec);
  const auto sourcePort = Port(fields[3]);
  if (ec || !sourcePort || !Port(fields[4]))
    return Bad("a version 1 header with a bad destination address or port");
  h.Client = client;
  h.ClientPort = *sourcePort;
  return h;
}

TProxyHeader ParseV2(const unsigned char *AData, std::size_t ASize) {
  if (ASize < 16) return {};
  const unsigned version = AData[12] >> 4, command = AData[12] & 0x0F;
  if (version != 2) return Bad("a version 2 signature with another version");
  if (command > 1) return Bad("a version 2 header with an unknown command");
  const std::size_t length = (std::size_t(AData[14]) << 8) | AData[15];
  if (16 + length > kProxyHeaderMax) return Bad("a version 2 header over 1024 bytes");
  if (ASize < 16 + length) return {};
  TProxyHeader h;
  h.Status = TProxyHeader::Done;
  h.Length = 16 + length;
  if (command == 0) return h;  // LOCAL: the balancer's own connection
  const unsigned char family = AData[13];
  const unsigned char *a = AData + 16;
  if (family == 0x11) {  // TCP over IPv4
    if (length < 12) return Bad("a version 2 IPv4 header too short for its addresses");
    net::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), a, 4);
    h.Client = net::ip::address_v4(bytes);
    h.ClientPort = uint16_t((a[8] << 8) | a[9]);
  } else if (family == 0x21) {  // TCP over IPv6
    if (length < 36) return Bad("a version 2 IPv6 header too short for its addresses");
    net::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), a, 16);
    h.Client = net::ip::address_v6(bytes);
    h.ClientPort = uint16_t((a[32] << 8) | a[33]);
  }
  // Any other family (UNSPEC, UDP, UNIX) keeps the peer's address.
  return h;
}

}  // namespace

TProxyHeader ParseProxyHeader(const unsigned char *AData, std::size_t ASize) {
  if (ASize == 0) return {};
  if (AData[0] == kV2Signature[0]) {
    const std::size_t n = std::min(ASize, kV2Signature.size());
    if (std::memcmp(AData, kV2Signature.data(), n) != 0) return Bad("no PROXY header");
    return n < kV2Signature.size() ? TProxyHeader{} : ParseV2(AData, ASize);
  }
  const std::size_t n = std::min(ASize, kV1Prefix.size());
  if (std::memcmp(AData, kV1Prefix.data(), n) != 0) return Bad("no PROXY header");
  return n < kV1Prefix.size() ? TProxyHeader{} : ParseV1(AData, ASize);
}
