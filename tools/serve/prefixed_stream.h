#pragma once
// A stream layer that hands out bytes already read before reading more from the layer below.
//
// The opening handshake is read with Beast's HTTP parser, which reads in whole buffers: a player
// that sends its first command right behind the request leaves those bytes in the parser's
// buffer. Beast's WebSocket accept for a parsed request starts with an empty read buffer, so the
// WebSocket stream sits on this layer, which returns the leftover bytes to its first reads.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <utility>

template <class NextLayer>
class TPrefixedStream {
 public:
  using next_layer_type = NextLayer;
  using executor_type = typename NextLayer::executor_type;

  template <class... Args>
  explicit TPrefixedStream(Args &&...AArgs) : FNext(std::forward<Args>(AArgs)...) {}

  NextLayer &next_layer() { return FNext; }
  const NextLayer &next_layer() const { return FNext; }
  executor_type get_executor() noexcept { return FNext.get_executor(); }

  // Bytes the next reads return before any read reaches the layer below.
  void SetPrefix(boost::beast::flat_buffer &&ABytes) { FPrefix = std::move(ABytes); }

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence &ABuffers, ReadHandler &&AHandler) {
    return boost::asio::async_initiate<ReadHandler, void(boost::beast::error_code, std::size_t)>(
        [this](auto &&AInitHandler, const MutableBufferSequence &AInitBuffers) {
          if (FPrefix.size() == 0) {
            FNext.async_read_some(AInitBuffers, std::forward<decltype(AInitHandler)>(AInitHandler));
            return;
          }
          const std::size_t n = boost::asio::buffer_copy(AInitBuffers, FPrefix.data());
          FPrefix.consume(n);
          if (FPrefix.size() == 0) FPrefix = boost::beast::flat_buffer();  // its memory goes too
          // A read never completes inside its initiation: the handler runs as if posted.
          auto executor = boost::asio::get_associated_executor(AInitHandler, FNext.get_executor());
          boost::asio::post(executor, boost::beast::bind_front_handler(
                                          std::forward<decltype(AInitHandler)>(AInitHandler),
                                          boost::beast::error_code(), n));
        },
        AHandler, ABuffers);
  }

  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence &ABuffers, WriteHandler &&AHandler) {
    return FNext.async_write_some(ABuffers, std::forward<WriteHandler>(AHandler));
  }

 private:
  NextLayer FNext;
  boost::beast::flat_buffer FPrefix;
};

// Closing a WebSocket connection tears down the layer below, as it would without this one.
template <class NextLayer>
void teardown(boost::beast::role_type ARole, TPrefixedStream<NextLayer> &AStream,
              boost::beast::error_code &AError) {
  using boost::beast::teardown;
  using boost::beast::websocket::teardown;
  teardown(ARole, AStream.next_layer(), AError);
}

template <class NextLayer, class TeardownHandler>
void async_teardown(boost::beast::role_type ARole, TPrefixedStream<NextLayer> &AStream,
                    TeardownHandler &&AHandler) {
  using boost::beast::async_teardown;
  using boost::beast::websocket::async_teardown;
  async_teardown(ARole, AStream.next_layer(), std::forward<TeardownHandler>(AHandler));
}
