#pragma once
// Reading WebSocket text messages that are not UTF-8.
//
// Recording servers and players send their texts in 8-bit code pages (CP949 from the server),
// in text frames. RFC 6455 asks a receiver to fail a connection whose text is not UTF-8, and
// Beast always does, with no option to turn the check off. Reads made through TRawBuffers skip
// that check and nothing else: Beast still does all the framing, masking, control frames and
// limits. The check runs through utf8_checker::write for the read's own buffer type, which is
// specialised here for TRawBuffers alone, so every other use of Beast in the program keeps it.
// Include this header before any read with TRawBuffers is instantiated.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/detail/utf8_checker.hpp>

#include <cstddef>
#include <utility>

// One buffer as a buffer sequence of a type of its own.
struct TRawBuffers {
  using value_type = boost::asio::mutable_buffer;
  using const_iterator = const boost::asio::mutable_buffer *;
  boost::asio::mutable_buffer FBuffer;
  const_iterator begin() const { return &FBuffer; }
  const_iterator end() const { return &FBuffer + 1; }
};

namespace boost::beast::websocket::detail {

// The read operations check text through these two views of the caller's buffers.
template <>
inline bool utf8_checker::write<buffers_prefix_view<TRawBuffers>>(
    buffers_prefix_view<TRawBuffers> const &) {
  return true;
}
template <>
inline bool utf8_checker::write<buffers_prefix_view<buffers_suffix<TRawBuffers>>>(
    buffers_prefix_view<buffers_suffix<TRawBuffers>> const &) {
  return true;
}

}  // namespace boost::beast::websocket::detail

// Reads the next piece of the current message (at most APiece bytes) onto the end of ABuffer.
// The handler gets (error_code, bytes read); AWs.is_message_done() tells whether the message is
// complete and AWs.got_text() whether it is a text message.
template <class WebSocket, class Handler>
void AsyncReadRawPiece(WebSocket &AWs, boost::beast::flat_buffer &ABuffer, std::size_t APiece,
                       Handler &&AHandler) {
  AWs.async_read_some(TRawBuffers{ABuffer.prepare(APiece)},
                      [&ABuffer, handler = std::forward<Handler>(AHandler)](
                          boost::beast::error_code AError, std::size_t ABytes) mutable {
                        ABuffer.commit(ABytes);
                        handler(AError, ABytes);
                      });
}
