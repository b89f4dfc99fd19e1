#include "serve_metrics.h"

#include "common/version.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <memory>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

// A scraper or a health check asks once and is answered in a moment; anything slower is cut.
constexpr auto kRequestDeadline = 5s;
// Connections served at once; more are closed as they arrive.
constexpr int kMaxClients = 16;

const char *const kStateNames[] = {"handshake", "idle", "sending", "waiting"};
const char *const kRefusalNames[] = {"limit",        "per_address",   "handshake_timeout",
                                     "idle",         "write_timeout", "bad_request"};

void Line(std::string &AOut, const char *AFormat, auto... AArgs) {
  char text[256];
  const int n = std::snprintf(text, sizeof text, AFormat, AArgs...);
  if (n > 0) AOut.append(text, std::size_t(std::min<int>(n, int(sizeof text) - 1)));
}

void Head(std::string &AOut, const char *AName, const char *AType, const char *AHelp) {
  Line(AOut, "# HELP %s %s\n# TYPE %s %s\n", AName, AHelp, AName, AType);
}

}  // namespace

void TServeMetrics::FirstByte(std::chrono::steady_clock::duration AWait) {
  const double seconds = std::chrono::duration<double>(AWait).count();
  for (std::size_t i = 0; i < kFirstByteBounds.size(); ++i)
    if (seconds <= kFirstByteBounds[i]) {
      ++FFirstByte[i];
      break;
    }
  ++FFirstByteCount;
  FFirstByteMicros += uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(AWait).count());
}

std::string TServeMetrics::Render() const {
  std::string out;
  Head(out, "corvella_serve_connections", "gauge", "Connections open, by what they are doing.");
  for (int i = 0; i < int(TConnectionState::Count); ++i)
    Line(out, "corvella_serve_connections{state=\"%s\"} %lld\n", kStateNames[i],
         (long long)FStates[i].load());
  Head(out, "corvella_serve_bytes_sent_total", "counter", "File bytes sent to players.");
  Line(out, "corvella_serve_bytes_sent_total %llu\n", (unsigned long long)FBytesSent.load());
  Head(out, "corvella_serve_requests_total", "counter",
       "Download requests, by the error number of their reply (0: served).");
  for (int i = 0; i < kCodes; ++i)
    if (const uint64_t n = FRequests[i].load(); n > 0 || i == 0)
      Line(out, "corvella_serve_requests_total{code=\"%s\"} %llu\n",
           i == kCodes - 1 ? "other" : std::to_string(i).c_str(), (unsigned long long)n);
  Head(out, "corvella_serve_refused_total", "counter",
       "Connections refused or closed by the server, by reason.");
  for (int i = 0; i < int(TRefusal::Count); ++i)
    Line(out, "corvella_serve_refused_total{reason=\"%s\"} %llu\n", kRefusalNames[i],
         (unsigned long long)FRefused[i].load());
  Head(out, "corvella_serve_health_checks_total", "counter",
       "Connections closed before sending a byte (TCP health checks), not logged.");
  Line(out, "corvella_serve_health_checks_total %llu\n", (unsigned long long)FHealthChecks.load());
  Head(out, "corvella_serve_first_byte_seconds", "histogram",
       "From a connection's arrival to the first bytes of a file sent on it.");
  uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kFirstByteBounds.size(); ++i) {
    cumulative += FFirstByte[i].load();
    Line(out, "corvella_serve_first_byte_seconds_bucket{le=\"%g\"} %llu\n", kFirstByteBounds[i],
         (unsigned long long)cumulative);
  }
  const uint64_t count = FFirstByteCount.load();
  Line(out, "corvella_serve_first_byte_seconds_bucket{le=\"+Inf\"} %llu\n",
       (unsigned long long)count);
  Line(out, "corvella_serve_first_byte_seconds_sum %.6f\n", double(FFirstByteMicros.load()) / 1e6);
  Line(out, "corvella_serve_first_byte_seconds_count %llu\n", (unsigned long long)count);
  Head(out, "corvella_serve_log_lines_dropped_total", "counter",
       "Log lines left out: a connection's lines over its share, and lines the log output did "
       "not take in time.");
  Line(out, "corvella_serve_log_lines_dropped_total %llu\n",
       (unsigned long long)(FLeftOut.load() + (LogDropped ? LogDropped() : 0)));
  if (HasCertificate) {
    const auto checked =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(CertificateCheckedAt.load()));
    const int64_t left =
        CertificateExpiresIn.load() -
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - checked)
            .count();
    Head(out, "corvella_serve_certificate_expiry_seconds", "gauge",
         "Seconds until the TLS certificate in use expires (negative: expired).");
    Line(out, "corvella_serve_certificate_expiry_seconds %lld\n", (long long)left);
  }
  Head(out, "corvella_serve_draining", "gauge", "1 while the server drains before it ends.");
  Line(out, "corvella_serve_draining %d\n", Draining ? 1 : 0);
  return out;
}

struct TMetricsListener::TImpl {
  net::io_context &Ioc;
  const TServeMetrics &Metrics;
  tcp::acceptor Acceptor{Ioc};
  std::shared_ptr<int> Clients = std::make_shared<int>(0);  // on the listener's thread only
  bool Stopped = false;

  TImpl(net::io_context &AIoc, const TServeMetrics &AMetrics) : Ioc(AIoc), Metrics(AMetrics) {}
  void Accept();
};

namespace {

class TMetricsClient : public std::enable_shared_from_this<TMetricsClient> {
 public:
  TMetricsClient(tcp::socket ASocket, const TServeMetrics &AMetrics, std::shared_ptr<int> AClients)
      : FStream(std::move(ASocket)), FMetrics(AMetrics), FClients(std::move(AClients)) {
    ++*FClients;
  }
  ~TMetricsClient() { --*FClients; }

  void Start() {
    FStream.expires_after(kRequestDeadline);
    FParser.header_limit(4096);
    FParser.body_limit(0);
    http::async_read(FStream, FBuffer, FParser,
                     [self = shared_from_this()](const beast::error_code &AError, std::size_t) {
                       if (!AError) self->Answer();
                     });
  }

 private:
  void Answer() {
    const auto &request = FParser.get();
    auto response = std::make_shared<http::response<http::string_body>>(http::status::ok,
                                                                         request.version());
    response->set(http::field::server, std::string("corvella-serve/") + kCorvellaVersion);
    response->keep_alive(false);
    const std::string target(request.target());
    const bool known = target == "/metrics" || target == "/healthz";
    if (request.method() != http::verb::get && request.method() != http::verb::head && known) {
      response->result(http::status::method_not_allowed);
      response->set(http::field::allow, "GET, HEAD");
      response->body() = "GET only\n";
    } else if (target == "/metrics") {
      response->set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
      response->body() = FMetrics.Render();
    } else if (target == "/healthz") {
      response->set(http::field::content_type, "text/plain");
      if (FMetrics.Draining) {
        response->result(http::status::service_unavailable);
        response->body() = "draining\n";
      } else {
        response->body() = "ok\n";
      }
    } else {
      response->result(http::status::not_found);
      response->set(http::field::content_type, "text/plain");
      response->body() = "not found: /metrics and /healthz are served here\n";
    }
    response->prepare_payload();
    if (request.method() == http::verb::head) response->body().clear();
    http::async_write(FStream, *response,
                      [self = shared_from_this(), response](const beast::error_code &, std::size_t) {
                        beast::error_code ignored;
                        self->FStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                      });
  }

  beast::tcp_stream FStream;
  const TServeMetrics &FMetrics;
  std::shared_ptr<int> FClients;
  beast::flat_buffer FBuffer;
  http::request_parser<http::empty_body> FParser;
};

}  // namespace

void TMetricsListener::TImpl::Accept() {
  Acceptor.async_accept([this](const beast::error_code &AError, tcp::socket ASocket) {
    if (Stopped || AError == net::error::operation_aborted) return;
    if (!AError) {
      if (*Clients >= kMaxClients) {
        beast::error_code ignored;
        ASocket.close(ignored);
      } else {
        std::make_shared<TMetricsClient>(std::move(ASocket), Metrics, Clients)->Start();
      }
    }
    if (AError) {
      // Out of descriptors: wait a little rather than spin on a queue that cannot be taken.
      auto pause = std::make_shared<net::steady_timer>(Ioc, 100ms);
      pause->async_wait([this, pause](const beast::error_code &AWait) {
        if (!AWait && !Stopped) Accept();
      });
      return;
    }
    Accept();
  });
}

TMetricsListener::TMetricsListener(net::io_context &AIoc, const TServeMetrics &AMetrics)
    : FImpl(new TImpl(AIoc, AMetrics)) {}

TMetricsListener::~TMetricsListener() { delete FImpl; }

bool TMetricsListener::Listen(const std::string &AAddress, std::string &AError) {
  const std::size_t colon = AAddress.rfind(':');
  std::string host = colon == std::string::npos ? std::string() : AAddress.substr(0, colon);
  const std::string port = colon == std::string::npos ? std::string() : AAddress.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  char *end = nullptr;
  const long number = port.empty() ? -1 : std::strtol(port.c_str(), &end, 10);
  beast::error_code ec;
  const auto address = net::ip::make_address(host, ec);
  if (ec || number < 0 || number > 65535 || *end != '\0') {
    AError = AAddress + ": expected ADDRESS:PORT, e.g. 127.0.0.1:9464";
    return false;
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(number));
  FImpl->Acceptor.open(endpoint.protocol(), ec);
  if (!ec) FImpl->Acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) FImpl->Acceptor.bind(endpoint, ec);
  if (!ec) FImpl->Acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    AError = AAddress + ": " + ec.message();
    return false;
  }
  return true;
}

int TMetricsListener::Port() const {
  beast::error_code ec;
  const auto endpoint = FImpl->Acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void TMetricsListener::Start() { FImpl->Accept(); }

void TMetricsListener::Stop() {
  FImpl->Stopped = true;
  beast::error_code ignored;
  FImpl->Acceptor.close(ignored);
}
