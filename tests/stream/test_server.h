#pragma once
// A WebSocket server for the client tests that does exactly what a test script tells it, also
// what a well-behaved server never would. It listens on a loopback port (a free one unless told)
// and runs the script for each connection on a thread of that connection's own, so a client may
// hold several at once. The script decides how (and whether) to answer the opening handshake,
// what to send and when to hang up. With a certificate it speaks TLS: the TLS handshake comes
// before the script, and a client that refuses the certificate never reaches the script.

#include "stream/raw_text_read.h"
#include "support/test_certificates.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace streamtest {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;

// Guarded notes a server script takes for the test.
struct TNotes {
  std::mutex Lock;
  std::vector<std::string> Items;
  void Add(std::string AItem) {
    std::lock_guard<std::mutex> guard(Lock);
    Items.push_back(std::move(AItem));
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> guard(Lock);
    return Items;
  }
};

class TTestServer;

// What a peer's WebSocket runs over: the TCP socket itself, or TLS on it. Blocking use only.
class TPeerStream {
 public:
  using executor_type = tcp::socket::executor_type;
  TPeerStream(tcp::socket &ASocket, ssl::stream<tcp::socket &> *ATls)
      : FSocket(ASocket), FTls(ATls) {}
  executor_type get_executor() { return FSocket.get_executor(); }
  template <class Buffers>
  std::size_t read_some(const Buffers &ABuffers, beast::error_code &AError) {
    return FTls ? FTls->read_some(ABuffers, AError) : FSocket.read_some(ABuffers, AError);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers &ABuffers) {
    beast::error_code ec;
    const std::size_t n = read_some(ABuffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers &ABuffers, beast::error_code &AError) {
    return FTls ? FTls->write_some(ABuffers, AError) : FSocket.write_some(ABuffers, AError);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers &ABuffers) {
    beast::error_code ec;
    const std::size_t n = write_some(ABuffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  tcp::socket &Socket() { return FSocket; }

 private:
  tcp::socket &FSocket;
  ssl::stream<tcp::socket &> *FTls;
};

// The end of a peer's connection: the TCP connection is simply closed (a test server owes its
// clients no TLS close).
inline void teardown(beast::role_type ARole, TPeerStream &AStream, beast::error_code &AError) {
  websocket::teardown(ARole, AStream.Socket(), AError);
}

// One accepted connection, as the script sees it.
class TTestPeer {
 public:
  TTestPeer(TTestServer &AServer, tcp::socket &ASocket, ssl::stream<tcp::socket &> *ATls)
      : Server(AServer), Socket(ASocket), Stream(ASocket, ATls), Ws(ASocket, ATls) {
    if (ATls)
      if (const char *name = SSL_get_servername(ATls->native_handle(), TLSEXT_NAMETYPE_host_name))
        ServerName = name;
  }

  // Reads the opening handshake request into Request; false when none arrives.
  bool ReadRequest() {
    beast::error_code ec;
    http::read(Stream, Buffer, Request, ec);
    return !ec;
  }
  // Accepts the request read by ReadRequest; Beast's server speaks version 13, which version 8
  // clients understand, so the request is accepted as such.
  bool Accept() {
    http::request<http::string_body> request = Request;
    request.set(http::field::sec_websocket_version, "13");
    beast::error_code ec;
    Ws.accept(request, ec);
    return !ec;
  }
  bool ReadRequestAndAccept() { return ReadRequest() && Accept(); }

  // Writes raw bytes to the socket (an HTTP answer of our own, or anything else).
  void WriteRaw(const std::string &ABytes) {
    beast::error_code ec;
    net::write(Stream, net::buffer(ABytes), ec);
  }
  void SendText(const std::string &AText) {
    Ws.text(true);
    Ws.write(net::buffer(AText), Error);
  }
  void SendBinary(const std::string &AData) {
    Ws.binary(true);
    Ws.write(net::buffer(AData), Error);
  }
  // One message in the given frames: the first, then continuation frames.
  void SendFragments(bool AText, const std::vector<std::string> &AFrames) {
    AText ? Ws.text(true) : Ws.binary(true);
    for (size_t i = 0; i < AFrames.size(); ++i)
      Ws.write_some(i + 1 == AFrames.size(), net::buffer(AFrames[i]), Error);
  }
  // The next whole message the client sent (any bytes), or nothing when the connection ended.
  std::optional<std::string> ReadMessage() {
    beast::flat_buffer message;
    do {
      const std::size_t n = Ws.read_some(TRawBuffers{message.prepare(4096)}, Error);
      message.commit(n);
      if (Error) return std::nullopt;
    } while (!Ws.is_message_done());
    return beast::buffers_to_string(message.data());
  }
  void Close(int ACode) { Ws.close(websocket::close_code(ACode), Error); }
  // Ends the TCP connection without a close frame.
  void Drop() {
    beast::error_code ec;
    Socket.shutdown(tcp::socket::shutdown_both, ec);
    Socket.close(ec);
  }

  TTestServer &Server;
  tcp::socket &Socket;
  TPeerStream Stream;
  websocket::stream<TPeerStream> Ws;
  beast::flat_buffer Buffer;
  http::request<http::string_body> Request;
  beast::error_code Error;
  // The host name the client asked for in its TLS handshake (server name indication).
  std::string ServerName;
};

struct TServerSetup {
  int Port = 0;  // 0: a free one
  // Both set: the server speaks TLS with this certificate (PEM) and key.
  std::string CertificatePem, KeyPem;
};

class TTestServer {
 public:
  using TScript = std::function<void(TTestPeer &APeer)>;
  using TSetup = TServerSetup;

  explicit TTestServer(TScript AScript, const TSetup &ASetup = TSetup())
      : FScript(std::move(AScript)),
        FAcceptor(FIoc, tcp::endpoint(net::ip::make_address("127.0.0.1"), uint16_t(ASetup.Port))) {
    if (!ASetup.CertificatePem.empty()) {
      FTls = std::make_unique<ssl::context>(ssl::context::tls_server);
      FTls->use_certificate_chain(net::buffer(ASetup.CertificatePem));
      FTls->use_private_key(net::buffer(ASetup.KeyPem), ssl::context::pem);
    }
    FPort = FAcceptor.local_endpoint().port();
    FAcceptorFd = FAcceptor.native_handle();
    FThread = std::thread([this] { Run(); });
  }
  ~TTestServer() {
    FStopping = true;
    // Wakes a blocked accept or read without touching the socket objects the threads use.
    ::shutdown(FAcceptorFd, SHUT_RDWR);
    FThread.join();
    {
      std::lock_guard<std::mutex> guard(FLock);
      for (const int fd : FPeerFds) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread &t : FPeers) t.join();
  }

  int Port() const { return FPort; }
  int Connections() const { return FConnections.load(); }
  // Connections whose TLS handshake failed (the client refused the certificate, or spoke
  // something else).
  int TlsFailures() const { return FTlsFailures.load(); }
  // Wakes a script waiting in WaitForRelease.
  void Release() { FReleased = true; }
  bool Released() const { return FReleased.load(); }
  bool Stopping() const { return FStopping.load(); }
  // Sleeps until Release or the end of the test.
  void WaitForRelease() const {
    while (!FReleased && !FStopping) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  void Run() {
    while (!FStopping) {
      auto socket = std::make_shared<tcp::socket>(FIoc);
      beast::error_code ec;
      FAcceptor.accept(*socket, ec);
      if (ec || FStopping) return;
      ++FConnections;
      std::lock_guard<std::mutex> guard(FLock);
      FPeerFds.insert(socket->native_handle());
      FPeers.emplace_back([this, socket] { Serve(*socket); });
    }
  }

  void Serve(tcp::socket &ASocket) {
    const int fd = ASocket.native_handle();
    std::optional<ssl::stream<tcp::socket &>> tls;
    beast::error_code ec;
    if (FTls) {
      tls.emplace(ASocket, *FTls);
      tls->handshake(ssl::stream_base::server, ec);
      if (ec) ++FTlsFailures;
    }
    if (!ec && !FStopping) {
      TTestPeer peer(*this, ASocket, tls ? &*tls : nullptr);
      FScript(peer);
    }
    {
      std::lock_guard<std::mutex> guard(FLock);
      FPeerFds.erase(FPeerFds.find(fd));  // once: a dropped peer's number may be taken again
    }
    ASocket.close(ec);
  }

  TScript FScript;
  net::io_context FIoc;
  tcp::acceptor FAcceptor;
  std::unique_ptr<ssl::context> FTls;
  int FPort = 0;
  int FAcceptorFd = -1;
  std::mutex FLock;
  std::multiset<int> FPeerFds;
  std::vector<std::thread> FPeers;
  std::atomic<int> FConnections{0};
  std::atomic<int> FTlsFailures{0};
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FReleased{false};
  std::thread FThread;
};

// A script that serves the files below ARoot as a recording server does, only unthrottled and
// simpler: each request gets its file from POS on in CHUNK blocks and then the end; a file that
// does not open gets an error. For tests of what goes over the connection (TLS) rather than of
// the server.
inline void ServeFiles(TTestPeer &APeer, const std::string &ARoot) {
  if (!APeer.ReadRequestAndAccept()) return;
  while (const std::optional<std::string> message = APeer.ReadMessage()) {
    std::vector<std::string> parts{""};
    for (const char c : *message) c == '\x02' ? parts.push_back("") : (void)(parts.back() += c);
    if (parts[0] != "3101" || parts.size() != 3) continue;
    std::string file;
    long long pos = 0, chunk = 65536;
    std::string field;
    std::istringstream fields(parts[2]);
    while (std::getline(fields, field, '\x01')) {
      const std::string name = field.substr(0, field.find('=')),
                        value = field.substr(field.find('=') + 1);
      if (name == "FILE") file = value;
      if (name == "POS") pos = std::stoll(value);
      if (name == "CHUNK") chunk = std::max(1LL, std::stoll(value));
    }
    std::ifstream in(ARoot + "/" + file, std::ios::binary);
    if (!in || file.find("..") != std::string::npos) {
      APeer.SendText("3104\x02x\x02" "0\x02" "ERR=1\x01MSG=not found");
      continue;
    }
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (; pos < (long long)data.size() && !APeer.Error; pos += chunk) {
      const std::string block = data.substr(size_t(pos), size_t(chunk));
      APeer.SendBinary(std::to_string(pos) + "\x01" + std::to_string(block.size()) + "\x01" +
                       block);
    }
    APeer.SendText("3105\x02x\x02\x02");
  }
}

// A recording server over TLS for the files below ARoot (ServeFiles), with a certificate for
// "localhost" signed by an authority of its own, which it writes to AAuthorityFile for clients
// to trust. Names collects the host names the clients asked for.
class TTlsFileServer {
 public:
  TTlsFileServer(const std::string &ARoot, const std::string &AAuthorityFile)
      : FCertificates(testsupport::MakeTestCertificates({"localhost"})),
        FServer(
            [this, ARoot](TTestPeer &APeer) {
              Names.Add(APeer.ServerName);
              ServeFiles(APeer, ARoot);
            },
            {0, FCertificates.CertificatePem, FCertificates.KeyPem}) {
    std::ofstream(AAuthorityFile, std::ios::binary) << FCertificates.AuthorityPem;
  }
  int Port() const { return FServer.Port(); }
  int TlsFailures() const { return FServer.TlsFailures(); }

  TNotes Names;

 private:
  const testsupport::TTestCertificates FCertificates;
  TTestServer FServer;
};

}  // namespace streamtest
