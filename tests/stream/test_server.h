#pragma once
// A WebSocket server for the client tests that does exactly what a test script tells it, also
// what a well-behaved server never would. It listens on a free loopback port and runs the
// script on its own thread for each connection, one connection after another. The script
// decides how (and whether) to answer the opening handshake, what to send and when to hang up.

#include "stream/raw_text_read.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace streamtest {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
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

// One accepted connection, as the script sees it.
class TTestPeer {
 public:
  TTestPeer(TTestServer &AServer, tcp::socket &ASocket)
      : Server(AServer), Socket(ASocket), Ws(ASocket) {}

  // Reads the opening handshake request into Request; false when none arrives.
  bool ReadRequest() {
    beast::error_code ec;
    http::read(Socket, Buffer, Request, ec);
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
    net::write(Socket, net::buffer(ABytes), ec);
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
  websocket::stream<tcp::socket &> Ws;
  beast::flat_buffer Buffer;
  http::request<http::string_body> Request;
  beast::error_code Error;
};

class TTestServer {
 public:
  using TScript = std::function<void(TTestPeer &APeer)>;

  explicit TTestServer(TScript AScript)
      : FScript(std::move(AScript)),
        FAcceptor(FIoc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    FPort = FAcceptor.local_endpoint().port();
    FAcceptorFd = FAcceptor.native_handle();
    FThread = std::thread([this] { Run(); });
  }
  ~TTestServer() {
    FStopping = true;
    // Wakes a blocked accept or read without touching the socket objects the thread uses.
    ::shutdown(FAcceptorFd, SHUT_RDWR);
    const int peer = FPeerFd.load();
    if (peer >= 0) ::shutdown(peer, SHUT_RDWR);
    FThread.join();
  }

  int Port() const { return FPort; }
  int Connections() const { return FConnections.load(); }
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
      tcp::socket socket(FIoc);
      beast::error_code ec;
      FAcceptor.accept(socket, ec);
      if (ec || FStopping) return;
      FPeerFd = socket.native_handle();
      ++FConnections;
      {
        TTestPeer peer(*this, socket);
        FScript(peer);
      }
      FPeerFd = -1;
      socket.close(ec);
    }
  }

  TScript FScript;
  net::io_context FIoc;
  tcp::acceptor FAcceptor;
  int FPort = 0;
  int FAcceptorFd = -1;
  std::atomic<int> FPeerFd{-1};
  std::atomic<int> FConnections{0};
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FReleased{false};
  std::thread FThread;
};

}  // namespace streamtest
